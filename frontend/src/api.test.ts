import { describe, expect, it, vi } from 'vitest';
import { HOST_EVENTS, pictureSource, removeMember, setMember, type PageEvent } from './api';
import { SCREEN_EVENTS } from './shell/screenTable';
import { displayCommands } from './test/commands';

// Every event the page hears: one per row of the screen table, and the host's own.
const PAGE_EVENTS: PageEvent[] = [...SCREEN_EVENTS.map(({ event }) => event), ...HOST_EVENTS];

describe('window.api', () => {
  it('hears every event the host sends: each display command of the backend, and "config"', () => {
    const sent = [...displayCommands().map(({ event }) => event), 'config'];
    expect(PAGE_EVENTS).toEqual(expect.arrayContaining(sent));
  });

  it('has a set and a remove member for each of its events, named after it, and nothing else', () => {
    expect([setMember('standby'), removeMember('standby')]).toEqual(['setOnStandby', 'removeOnStandby']);
    expect([setMember('gate_in'), removeMember('gate_out')]).toEqual(['setOnGateIn', 'removeOnGateOut']);
    const members = PAGE_EVENTS.flatMap((event) => [setMember(event), removeMember(event)]);
    expect(Object.keys(window.api).sort()).toEqual(members.sort());
  });

  // The listeners see every delivery (no limit), the handle and the remove
  // member both act on the host runtime's own listener lists.
  it.each(PAGE_EVENTS)(
    '"%s": its set member delivers every event, its handle unsubscribes, its remove member drops all listeners',
    (name) => {
      const runtime = window.kestrovaRuntime!;
      const mine = vi.fn();
      const foreign = vi.fn();
      const handle = window.api[setMember(name)](mine);
      runtime.subscribe(name, foreign, -1);

      const payload = { n: 1, text: '</script>"\\' };
      for (let i = 0; i < 50; i++) runtime.dispatch!(name, payload);
      expect(mine).toHaveBeenCalledTimes(50);
      expect(mine).toHaveBeenLastCalledWith(payload);

      handle();
      runtime.dispatch!(name, payload);
      expect(mine).toHaveBeenCalledTimes(50);
      expect(foreign).toHaveBeenCalledTimes(51);

      window.api[removeMember(name)]();
      runtime.dispatch!(name, payload);
      expect(foreign).toHaveBeenCalledTimes(51);
    },
  );
});

describe('picture sources', () => {
  it('sends web pictures through the host and leaves every other reference alone', () => {
    const cases: [string, string][] = [
      [
        'http://127.0.0.1:9/a.png?v=2&w=1',
        'kestrova-picture://load/?http%3A%2F%2F127.0.0.1%3A9%2Fa.png%3Fv%3D2%26w%3D1',
      ],
      ['HTTPS://cam.local/1.jpg', 'kestrova-picture://load/?HTTPS%3A%2F%2Fcam.local%2F1.jpg'],
      [' http://127.0.0.1/logo.png ', 'kestrova-picture://load/?http%3A%2F%2F127.0.0.1%2Flogo.png'],
      ['data:image/png;base64,AA==', 'data:image/png;base64,AA=='],
      ['/assets/logo-dark.svg', '/assets/logo-dark.svg'],
      ['kestrova://app/assets/a.svg', 'kestrova://app/assets/a.svg'],
      ['ftp://127.0.0.1/a.png', 'ftp://127.0.0.1/a.png'],
      ['', ''],
    ];
    for (const [reference, shown] of cases) expect(pictureSource(reference)).toBe(shown);
  });

  it('asks for the camera pictures the host keeps at the width of their tile', () => {
    const cases: [string, number | undefined, string][] = [
      ['kestrova-picture://memory/7', 417.3, 'kestrova-picture://memory/7?width=418'],
      ['kestrova-picture://memory/7', undefined, 'kestrova-picture://memory/7'],
      ['kestrova-picture://memory/7', 0, 'kestrova-picture://memory/7'],
      ['kestrova-picture://memory/7?width=9', 418, 'kestrova-picture://memory/7?width=9'],
      ['data:image/jpeg;base64,AA==', 418, 'data:image/jpeg;base64,AA=='],
      ['http://127.0.0.1/1.jpg', 418, 'kestrova-picture://load/?http%3A%2F%2F127.0.0.1%2F1.jpg'],
    ];
    for (const [reference, width, shown] of cases) expect(pictureSource(reference, width)).toBe(shown);
  });
});

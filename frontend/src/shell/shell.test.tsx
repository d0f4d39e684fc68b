import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HOST_EVENTS } from '../api';
import { displayCommands } from '../test/commands';
import { hostPicture, lampColour, renderPage } from '../test/page';
import { version } from '../../package.json';
import { SCREEN_EVENTS } from './screenTable';
import { LAMPS, versionText } from './StatusStrip';
import { useTheme } from './ThemeProvider';
import { useConfig } from './ConfigProvider';

// The backend's display commands that show a screen, as [event, route path].
const SCREEN_COMMANDS = displayCommands()
  .filter(({ screen }) => screen)
  .map(({ event, path }) => [event, path]);

const content = () => screen.getAllByTestId('content');
const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const fading = (el: Element) =>
  ['fade-enter', 'fade-enter-active', 'fade-exit', 'fade-exit-active'].some((c) => el.classList.contains(c));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('routing', () => {
  it("has a screen for each command of the backend's table that shows one, and for no other event", () => {
    expect(new Set(SCREEN_EVENTS.map(({ event }) => event))).toEqual(new Set(SCREEN_COMMANDS.map(([event]) => event)));
  });

  // Every display command of the backend that shows a screen: a new command
  // there fails here until its screen is in the screen table.
  it.each(SCREEN_COMMANDS)('"%s" goes to %s with the payload as the location state', (event, path) => {
    const { router, send } = renderPage();
    const payload = { message: `to ${path}` };
    send(event, payload);
    expect(router.state.location.pathname).toBe(path);
    expect(router.state.location.state).toBe(payload);
  });

  it('keeps one history entry however many events arrive, so old payloads are not held', () => {
    const { router, send } = renderPage();
    for (let i = 0; i < 5; i++) send('gate_in', { message: String(i) });
    act(() => void router.navigate(-1));
    expect(router.state.location.state).toEqual({ message: '4' });
  });

  it.each(HOST_EVENTS)('"%s" changes no screen', (event) => {
    const { router, send } = renderPage();
    send(event, { sdp: 'x', loop_1: true, mode: 'dark' });
    expect(router.state.location.pathname).toBe('/');
    expect(screen.getByRole('heading', { name: 'Menyiapkan Sistem...' })).toBeInTheDocument();
  });

  it('removes the listeners of its events when the frame goes away, and only those ("signaling" is not its own)', () => {
    const { unmount } = renderPage();
    const runtime = window.kestrovaRuntime!;
    const names = [...SCREEN_EVENTS.map(({ event }) => event), ...HOST_EVENTS];
    const heard = new Set<string>();
    for (const name of names) runtime.subscribe(name, () => heard.add(name), -1);
    unmount();
    for (const name of names) runtime.dispatch!(name, {});
    expect([...heard]).toEqual(['signaling']);
    window.api.removeOnSignaling();
  });
});

describe('change of screen', () => {
  it('fades out 200 ms, then in 200 ms; the first screen and same-path updates do not fade', () => {
    const { send } = renderPage();
    expect(fading(content()[0])).toBe(false);

    send('wait', { message: 'first' });
    let [old] = content();
    expect(old).toHaveTextContent('Menyiapkan Sistem...');
    expect(old).toHaveClass('fade-exit', 'fade-exit-active');
    tick(199);
    expect(content()).toHaveLength(1);
    expect(content()[0]).toHaveTextContent('Menyiapkan Sistem...');
    tick(1);
    [old] = content();
    expect(old).toHaveTextContent('first');
    expect(old).toHaveClass('fade-enter', 'fade-enter-active');
    tick(200);
    expect(fading(content()[0])).toBe(false);

    send('wait', { message: 'second' });
    expect(content()).toHaveLength(1);
    expect(content()[0]).toHaveTextContent('second');
    expect(fading(content()[0])).toBe(false);
  });

  it('the screen fading out keeps its own payload', () => {
    const { send } = renderPage();
    send('alert', { message: 'old alert' });
    tick(400);
    send('wait', { message: 'new wait' });
    expect(content()[0]).toHaveTextContent('old alert');
  });
});

describe('theme', () => {
  const isDark = () => document.documentElement.classList.contains('dark');

  it('is light on Home whatever the configuration, then follows the configured mode', () => {
    const { send } = renderPage();
    send('config', { ads_status: true, mode: 'dark' });
    expect(isDark()).toBe(false);
    send('standby', {});
    expect(isDark()).toBe(true);
    expect(window.localStorage.getItem('theme')).toBe('dark');
    send('config', { ads_status: true });
    send('wait', {});
    expect(isDark()).toBe(true);
    send('config', { mode: 'light' });
    expect(isDark()).toBe(false);
    expect(window.localStorage.getItem('theme')).toBe('light');
  });

  it('draws the first picture with the stored theme, then rewrites it to light', () => {
    window.localStorage.setItem('theme', 'dark');
    renderPage();
    expect(window.localStorage.getItem('theme')).toBe('light');
    expect(screen.getByRole('img', { name: 'background image' }).getAttribute('data-src')).toMatch(/background-light/);
  });

  it.each([
    ['useTheme', () => useTheme(), 'useTheme must be used within a ThemeProvider'],
    ['useConfig', () => useConfig(), 'useConfig must be used within ConfigProvider'],
  ])('%s outside its store fails with its message', (_, hook, message) => {
    const Probe = () => {
      hook();
      return null;
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow(message);
  });
});

describe('status strip', () => {
  it.each([
    [undefined, `v${version} \u00a0 \u00a0`],
    [null, `v${version} \u00a0 \u00a0`],
    ['', `v${version} \u00a0 \u00a0`],
    ['2.0.0', `v${version} \u00a0 |  \u00a0v2.0.0`],
  ])('version %j gives %j', (version, text) => {
    expect(versionText(version)).toBe(text);
  });

  it('shows the eleven lamps in order, green only for true', () => {
    const { send } = renderPage();
    const labels = [...document.querySelectorAll('[data-testid^="lamp-"]')].map((el) => el.textContent);
    expect(labels).toEqual(LAMPS.map(([label]) => label));
    expect(labels.map(lampColour)).toEqual(Array(11).fill('red'));

    send('indicator', {
      button_1: true,
      button_2: false,
      loop_1: null,
      loop_2: true,
      limit_top: true,
      payment_reader: true,
      qr_reader: false,
      printer: true,
      network: true,
      version: '2.0.0',
    });
    expect(labels.map(lampColour)).toEqual([
      'green',
      'red',
      'red',
      'green',
      'green',
      'red',
      'green',
      'red',
      'green',
      'green',
      'green',
    ]);
    expect(screen.getByTestId('version').textContent).toBe(versionText('2.0.0'));

    // A new payload replaces the whole state: a flag it lacks turns red.
    send('indicator', { button_2: true, version: '' });
    expect(lampColour('Button1')).toBe('red');
    expect(lampColour('Button2')).toBe('green');
    expect(screen.getByTestId('version').textContent).toBe(versionText(''));
  });

  it('turns only the Backend lamp red after more than 5 s of silence', () => {
    const { send, router } = renderPage();
    send('wait', { message: 'working' });
    tick(3000);
    send('indicator', { loop_1: true, version: '1' });
    expect(lampColour('Backend')).toBe('green');
    tick(5000);
    expect(lampColour('Backend')).toBe('green');
    tick(1000);
    expect(lampColour('Backend')).toBe('red');
    expect(lampColour('Loop1')).toBe('green');
    expect(router.state.location.pathname).toBe('/wait');

    send('indicator', { loop_1: false });
    expect(lampColour('Backend')).toBe('green');
    expect(lampColour('Loop1')).toBe('red');
  });
  it('an indicator and a watchdog firing in the same step leave Backend green', () => {
    renderPage();
    tick(500);
    // The indicator arrives 500 ms before the watchdog's next check is due,
    // and that check runs before the page has drawn again.
    act(() => {
      window.kestrovaRuntime!.dispatch!('indicator', { network: true });
      vi.advanceTimersByTime(500);
    });
    expect(lampColour('Backend')).toBe('green');
    tick(5000);
    expect(lampColour('Backend')).toBe('green');
    tick(1000);
    expect(lampColour('Backend')).toBe('red');
  });
});

describe('configuration store', () => {
  it('Home replaces a configuration without ads_status by a hidden, empty banner', () => {
    const { send } = renderPage();
    send('config', { logo_url: 'http://127.0.0.1/logo.png', mode: 'dark', ads_source: ['a'] });
    expect(screen.queryByTestId('ads-banner')).toBeNull();
    send('standby', {});
    tick(400);
    // mode was dropped with the rest: the theme stays light
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(screen.getByAltText('Logo').getAttribute('src')).toMatch(/logo-light/);
  });

  it('keeps a configuration with ads_status and replaces it whole on the next event', () => {
    const { send } = renderPage();
    send('standby', {});
    tick(400);
    send('config', { ads_status: true, logo_url: ' http://127.0.0.1/logo.png ' });
    expect(screen.getByAltText('Logo')).toHaveAttribute('src', hostPicture('http://127.0.0.1/logo.png'));
    expect(screen.getByTestId('ads-placeholder')).toBeInTheDocument();
    send('config', { ads_status: false });
    expect(screen.getByAltText('Logo').getAttribute('src')).toMatch(/logo-light/);
    expect(screen.queryByTestId('ads-placeholder')).toBeNull();
  });
});

import { describe, expect, it, vi } from 'vitest';

// The listeners see every delivery (no limit), the handle and the remove
// member both act on the host runtime's own listener lists.

const EVENTS = [
  ['standby', 'setOnStandby', 'removeOnStandby'],
  ['wait', 'setOnWait', 'removeOnWait'],
  ['payment', 'setOnPayment', 'removeOnPayment'],
  ['gate_in', 'setOnGateIn', 'removeOnGateIn'],
  ['gate_out', 'setOnGateOut', 'removeOnGateOut'],
  ['alert', 'setOnAlert', 'removeOnAlert'],
  ['indicator', 'setOnIndicator', 'removeOnIndicator'],
  ['signaling', 'setOnSignaling', 'removeOnSignaling'],
  ['config', 'setOnConfig', 'removeOnConfig'],
] as const;

describe('window.api', () => {
  it('has exactly the eighteen members', () => {
    expect(Object.keys(window.api).sort()).toEqual(EVENTS.flatMap(([, set, remove]) => [set, remove]).sort());
  });

  it.each(EVENTS)(
    '"%s": %s delivers every event, its handle unsubscribes, %s drops all listeners',
    (name, set, remove) => {
      const runtime = window.kestrovaRuntime!;
      const mine = vi.fn();
      const foreign = vi.fn();
      const handle = window.api[set](mine);
      runtime.subscribe(name, foreign, -1);

      const payload = { n: 1, text: '</script>"\\' };
      for (let i = 0; i < 50; i++) runtime.dispatch!(name, payload);
      expect(mine).toHaveBeenCalledTimes(50);
      expect(mine).toHaveBeenLastCalledWith(payload);

      handle();
      runtime.dispatch!(name, payload);
      expect(mine).toHaveBeenCalledTimes(50);
      expect(foreign).toHaveBeenCalledTimes(51);

      window.api[remove]();
      runtime.dispatch!(name, payload);
      expect(foreign).toHaveBeenCalledTimes(51);
    },
  );
});

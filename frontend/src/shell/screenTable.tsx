import { Home } from '../screens/Home';
import { Standby } from '../screens/Standby';
import { Wait } from '../screens/Wait';
import { Payment } from '../screens/Payment';
import { GateIn } from '../screens/GateIn';
import { GateOut } from '../screens/GateOut';
import { Alert } from '../screens/Alert';

// Every screen of the page: the display event that shows it (none for Home,
// shown from start until the first screen event), its path and name in the
// router, and its component. The page's routes, its window.api members and
// the events the frame subscribes to and removes all come from this table:
// a new screen is one line here plus its component.
export const SCREENS = [
  { event: null, path: '/', name: 'Home', Screen: Home },
  { event: 'standby', path: '/standby', name: 'Standby', Screen: Standby },
  { event: 'wait', path: '/wait', name: 'Wait', Screen: Wait },
  { event: 'payment', path: '/payment', name: 'Payment', Screen: Payment },
  { event: 'gate_in', path: '/gate_in', name: 'Gate In', Screen: GateIn },
  { event: 'gate_out', path: '/gate_out', name: 'Gate Out', Screen: GateOut },
  { event: 'alert', path: '/alert', name: 'Alert', Screen: Alert },
] as const;

export type ScreenEvent = NonNullable<(typeof SCREENS)[number]['event']>;

export const SCREEN_EVENTS: ReadonlyArray<{ event: ScreenEvent; path: string }> = SCREENS.flatMap(({ event, path }) =>
  event ? [{ event, path }] : [],
);

import { createRef, type ComponentType, type RefObject } from 'react';
import { Home } from '../screens/Home';
import { Standby } from '../screens/Standby';
import { Wait } from '../screens/Wait';
import { Payment } from '../screens/Payment';
import { GateIn } from '../screens/GateIn';
import { GateOut } from '../screens/GateOut';
import { Alert } from '../screens/Alert';

export interface ScreenRoute {
  path: string;
  name: string;
  Screen: ComponentType;
  // The element that fades when this screen comes or goes.
  nodeRef: RefObject<HTMLDivElement | null>;
}

const route = (path: string, name: string, Screen: ComponentType): ScreenRoute => ({
  path,
  name,
  Screen,
  nodeRef: createRef<HTMLDivElement>(),
});

export const screenRoutes: readonly ScreenRoute[] = [
  route('/', 'Home', Home),
  route('/standby', 'Standby', Standby),
  route('/wait', 'Wait', Wait),
  route('/payment', 'Payment', Payment),
  route('/gate_in', 'Gate In', GateIn),
  route('/gate_out', 'Gate Out', GateOut),
  route('/alert', 'Alert', Alert),
];

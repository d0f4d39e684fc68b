import { createRef, type ComponentType, type RefObject } from 'react';
import { SCREENS } from './screenTable';

export interface ScreenRoute {
  path: string;
  name: string;
  Screen: ComponentType;
  // The element that fades when this screen comes or goes.
  nodeRef: RefObject<HTMLDivElement | null>;
}

export const screenRoutes: readonly ScreenRoute[] = SCREENS.map(({ path, name, Screen }) => ({
  path,
  name,
  Screen,
  nodeRef: createRef<HTMLDivElement>(),
}));

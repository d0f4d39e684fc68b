import { useState } from 'react';
import { createMemoryRouter, RouterProvider, type RouteObject } from 'react-router';
import { ConfigProvider } from './shell/ConfigProvider';
import { ThemeProvider } from './shell/ThemeProvider';
import { ScreenFrame } from './shell/ScreenFrame';
import { screenRoutes } from './shell/routes';

export function createDisplayRouter() {
  const children: RouteObject[] = screenRoutes.map(({ path, Screen }) =>
    path === '/' ? { index: true, element: <Screen /> } : { path, element: <Screen /> },
  );
  return createMemoryRouter([{ path: '/', element: <ScreenFrame />, children }], { initialEntries: ['/'] });
}

export type DisplayRouter = ReturnType<typeof createDisplayRouter>;

export function DisplayPage({ router }: { router?: DisplayRouter }) {
  const [own] = useState(() => router ?? createDisplayRouter());
  return (
    <ThemeProvider>
      <ConfigProvider>
        <RouterProvider router={own} />
      </ConfigProvider>
    </ThemeProvider>
  );
}

import { act, render } from '@testing-library/react';
import type { ComponentType } from 'react';
import { DisplayPage, createDisplayRouter } from '../app';
import { ConfigProvider } from '../shell/ConfigProvider';
import { ThemeProvider } from '../shell/ThemeProvider';
import { PayloadContext } from '../shell/payload';

// Renders the whole page at "/" and hands back a way to send display events
// through the host runtime, as the window host does.
export function renderPage() {
  const router = createDisplayRouter();
  const view = render(<DisplayPage router={router} />);
  const send = (name: string, payload: unknown) =>
    act(() => {
      window.kestrovaRuntime!.dispatch!(name, payload);
    });
  return { ...view, router, send };
}

export const lampColour = (label: string) =>
  document.querySelector(`[data-testid="lamp-${label}"] > span`)!.getAttribute('data-on') === 'true' ? 'green' : 'red';

// One screen on its own, with its payload, inside the two stores.
export function renderScreen(Screen: ComponentType, payload: object) {
  const wrap = (p: object) => (
    <ThemeProvider>
      <ConfigProvider>
        <PayloadContext.Provider value={p}>
          <Screen />
        </PayloadContext.Provider>
      </ConfigProvider>
    </ThemeProvider>
  );
  const view = render(wrap(payload));
  return { ...view, update: (next: object) => view.rerender(wrap(next)) };
}

// Where the page shows a web picture from: the host loads it (kestrova-picture).
export const hostPicture = (url: string) => `kestrova-picture://load/?${encodeURIComponent(url)}`;

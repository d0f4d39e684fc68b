import { act, render } from '@testing-library/react';
import { DisplayPage, createDisplayRouter } from '../app';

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
  document.querySelector(`[data-testid="lamp-${label}"] > span`)!.getAttribute('data-on') === 'true'
    ? 'green'
    : 'red';

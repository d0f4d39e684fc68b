// window.api: the page's subscription object over the host's page runtime.
// Each event has a set member (one listener, unlimited deliveries, returns the
// runtime's unsubscribe handle) and a remove member (drops every listener of
// that event name). The events are those of the screen table and three more;
// the table is handed in by whoever installs the object, so that this module,
// which the screens import, imports no screen itself.
import type { ScreenEvent } from './shell/screenTable';

export type Listener = (payload: any) => void;
export type Unsubscribe = () => void;

export interface HostRuntime {
  subscribe(name: string, listener: Listener, maxDeliveries?: number): Unsubscribe;
  remove(...names: string[]): void;
  call?(method: string, ...args: unknown[]): Promise<unknown>;
  dispatch?(name: string, payload: unknown): void;
  picture?(reference: string, width?: number): string;
}

export const HOST_EVENTS = ['indicator', 'signaling', 'config'] as const;
export type PageEvent = ScreenEvent | (typeof HOST_EVENTS)[number];

// "gate_in" -> "GateIn"
type Pascal<S extends string> = S extends `${infer Head}_${infer Tail}`
  ? `${Capitalize<Head>}${Pascal<Tail>}`
  : Capitalize<S>;
const pascal = (event: string) => event.replace(/(^|_)(.)/g, (_, __, letter: string) => letter.toUpperCase());

export const setMember = <E extends PageEvent>(event: E) => `setOn${pascal(event)}` as `setOn${Pascal<E>}`;
export const removeMember = <E extends PageEvent>(event: E) => `removeOn${pascal(event)}` as `removeOn${Pascal<E>}`;

export type Api = { [E in PageEvent as `setOn${Pascal<E>}`]: (listener: Listener) => Unsubscribe } & {
  [E in PageEvent as `removeOn${Pascal<E>}`]: () => void;
};

declare global {
  interface Window {
    kestrovaRuntime?: HostRuntime;
    api: Api;
  }
}

const UNLIMITED = -1;

// The runtime is looked up on every call: in a plain browser there is none and
// the page still runs, it just never hears an event.
const runtime = (): HostRuntime | undefined => window.kestrovaRuntime;

// Where a picture reference is loaded from: the host loads web pictures
// itself (within its size cap) when there is one, and serves the camera
// pictures it keeps at `width` device pixels; a plain browser as named.
export const pictureSource = (reference: string, width?: number): string =>
  runtime()?.picture?.(reference, width) ?? reference;

const subscriber =
  (name: string) =>
  (listener: Listener): Unsubscribe =>
    runtime()?.subscribe(name, listener, UNLIMITED) ?? (() => {});

const remover = (name: string) => (): void => {
  runtime()?.remove(name);
};

function createApi(screens: ReadonlyArray<{ event: ScreenEvent }>): Api {
  const events: PageEvent[] = [...screens.map(({ event }) => event), ...HOST_EVENTS];
  return Object.fromEntries(
    events.flatMap((event) => [
      [setMember(event), subscriber(event)],
      [removeMember(event), remover(event)],
    ]),
  ) as Api;
}

export function installApi(screens: ReadonlyArray<{ event: ScreenEvent }>): Api {
  window.api = createApi(screens);
  return window.api;
}

// window.api: the page's subscription object over the host's page runtime.
// Each event has a set member (one listener, unlimited deliveries, returns the
// runtime's unsubscribe handle) and a remove member (drops every listener of
// that event name).

export type Listener = (payload: any) => void;
export type Unsubscribe = () => void;

export interface HostRuntime {
  subscribe(name: string, listener: Listener, maxDeliveries?: number): Unsubscribe;
  remove(...names: string[]): void;
  call?(method: string, ...args: unknown[]): Promise<unknown>;
  dispatch?(name: string, payload: unknown): void;
}

export interface Api {
  setOnStandby(listener: Listener): Unsubscribe;
  removeOnStandby(): void;
  setOnWait(listener: Listener): Unsubscribe;
  removeOnWait(): void;
  setOnPayment(listener: Listener): Unsubscribe;
  removeOnPayment(): void;
  setOnGateIn(listener: Listener): Unsubscribe;
  removeOnGateIn(): void;
  setOnGateOut(listener: Listener): Unsubscribe;
  removeOnGateOut(): void;
  setOnAlert(listener: Listener): Unsubscribe;
  removeOnAlert(): void;
  setOnIndicator(listener: Listener): Unsubscribe;
  removeOnIndicator(): void;
  setOnSignaling(listener: Listener): Unsubscribe;
  removeOnSignaling(): void;
  setOnConfig(listener: Listener): Unsubscribe;
  removeOnConfig(): void;
}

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

const subscriber = (name: string) => (listener: Listener): Unsubscribe =>
  runtime()?.subscribe(name, listener, UNLIMITED) ?? (() => {});

const remover = (name: string) => (): void => {
  runtime()?.remove(name);
};

export function createApi(): Api {
  return {
    setOnStandby: subscriber('standby'),
    removeOnStandby: remover('standby'),
    setOnWait: subscriber('wait'),
    removeOnWait: remover('wait'),
    setOnPayment: subscriber('payment'),
    removeOnPayment: remover('payment'),
    setOnGateIn: subscriber('gate_in'),
    removeOnGateIn: remover('gate_in'),
    setOnGateOut: subscriber('gate_out'),
    removeOnGateOut: remover('gate_out'),
    setOnAlert: subscriber('alert'),
    removeOnAlert: remover('alert'),
    setOnIndicator: subscriber('indicator'),
    removeOnIndicator: remover('indicator'),
    setOnSignaling: subscriber('signaling'),
    removeOnSignaling: remover('signaling'),
    setOnConfig: subscriber('config'),
    removeOnConfig: remover('config'),
  };
}

export function installApi(): Api {
  window.api = createApi();
  return window.api;
}

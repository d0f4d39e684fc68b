import { createContext, useContext } from 'react';

// The payload of the event that led to the current screen. The frame provides
// it next to each screen, so a screen that is fading out keeps showing its own
// payload while the next location is already current.
export const PayloadContext = createContext<unknown>(undefined);

export function usePayload<T extends object>(): Partial<T> {
  const payload = useContext(PayloadContext);
  return payload && typeof payload === 'object' ? (payload as Partial<T>) : {};
}

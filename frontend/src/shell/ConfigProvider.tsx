import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';
import type { ConfigData } from '../types';

interface ConfigStore {
  configData: ConfigData;
  setConfigData: (next: ConfigData) => void;
}

const ConfigContext = createContext<ConfigStore | undefined>(undefined);

// The display configuration as last sent by the controller. A new object
// replaces the old one whole; nothing is merged and nothing is persisted.
export function ConfigProvider({ children }: { children: ReactNode }) {
  const [configData, setConfigData] = useState<ConfigData>({});
  const store = useMemo(() => ({ configData, setConfigData }), [configData]);
  return <ConfigContext.Provider value={store}>{children}</ConfigContext.Provider>;
}

export function useConfig(): ConfigStore {
  const store = useContext(ConfigContext);
  if (!store) throw new Error('useConfig must be used within ConfigProvider');
  return store;
}

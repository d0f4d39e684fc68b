import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

export type Theme = string;

interface ThemeStore {
  theme: Theme;
  toggleTheme: (value: Theme) => void;
}

const THEME_KEY = 'theme';
const ThemeContext = createContext<ThemeStore | undefined>(undefined);

function storedTheme(): Theme {
  try {
    const saved = window.localStorage.getItem(THEME_KEY);
    if (saved) return saved;
  } catch {
    // storage unavailable: fall back to light
  }
  return 'light';
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setTheme] = useState<Theme>(storedTheme);

  useEffect(() => {
    try {
      window.localStorage.setItem(THEME_KEY, theme);
    } catch {
      // the class below still applies the theme
    }
    document.documentElement.classList.toggle('dark', theme === 'dark');
  }, [theme]);

  // toggleTheme sets the given value; it does not flip the theme.
  const store = useMemo(() => ({ theme, toggleTheme: setTheme }), [theme]);
  return <ThemeContext.Provider value={store}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeStore {
  const store = useContext(ThemeContext);
  if (!store) throw new Error('useTheme must be used within a ThemeProvider');
  return store;
}

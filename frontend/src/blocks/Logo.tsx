import { useState } from 'react';
import logoLight from '../assets/logo-light.svg';
import logoDark from '../assets/logo-dark.svg';
import { useTheme } from '../shell/ThemeProvider';
import { useConfig } from '../shell/ConfigProvider';
import { pictureSource } from '../api';

const builtInLogo = (theme: string) => (theme === 'light' ? logoLight : logoDark);

// The configured logo when there is one, else the built-in logo of the theme.
// A configured logo that fails to load falls back once to the built-in one,
// and stays there until a new logo_url gives it a new try: a theme change
// picks the new theme's built-in logo rather than loading the failed address
// again, which would show a broken-image frame meanwhile.
export function Logo({ className }: { className?: string }) {
  const { theme } = useTheme();
  const { configData } = useConfig();
  const configured = typeof configData.logo_url === 'string' ? configData.logo_url.trim() : '';
  const builtIn = builtInLogo(theme);
  const [failedLogo, setFailedLogo] = useState<string | null>(null);
  const src = configured && failedLogo !== configured ? configured : builtIn;
  return (
    <img
      src={pictureSource(src)}
      alt="Logo"
      className={className}
      onError={() => {
        if (src !== builtIn) setFailedLogo(src);
      }}
    />
  );
}

import { useState } from 'react';
import logoLight from '../assets/logo-light.svg';
import logoDark from '../assets/logo-dark.svg';
import { useTheme } from '../shell/ThemeProvider';
import { useConfig } from '../shell/ConfigProvider';

export const builtInLogo = (theme: string) => (theme === 'light' ? logoLight : logoDark);

// The configured logo when there is one, else the built-in logo of the theme.
// A configured logo that fails to load falls back once to the built-in one;
// a new logo_url or another theme gives the configured logo a new try.
export function Logo({ className }: { className?: string }) {
  const { theme } = useTheme();
  const { configData } = useConfig();
  const configured = typeof configData.logo_url === 'string' ? configData.logo_url.trim() : '';
  const builtIn = builtInLogo(theme);
  const choice = `${theme}\n${configured}`;
  const [failedChoice, setFailedChoice] = useState<string | null>(null);
  const src = configured && failedChoice !== choice ? configured : builtIn;
  return (
    <img
      src={src}
      alt="Logo"
      className={className}
      onError={() => {
        if (src !== builtIn) setFailedChoice(choice);
      }}
    />
  );
}

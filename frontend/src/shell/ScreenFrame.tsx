import { useEffect } from 'react';
import { useLocation, useNavigate, useOutlet } from 'react-router';
import { CSSTransition, SwitchTransition } from 'react-transition-group';
import bgLight from '../assets/background-light.webp';
import bgDark from '../assets/background-dark.webp';
import { AdsBanner } from '../banner/AdsBanner';
import type { ConfigData } from '../types';
import { useConfig } from './ConfigProvider';
import { useTheme } from './ThemeProvider';
import { PayloadContext } from './payload';
import { screenRoutes } from './routes';
import { StatusStrip } from './StatusStrip';
import { useIndicator } from './indicator';

const FADE_MS = 200;

const SCREEN_EVENTS = [
  ['setOnStandby', '/standby'],
  ['setOnWait', '/wait'],
  ['setOnPayment', '/payment'],
  ['setOnGateIn', '/gate_in'],
  ['setOnGateOut', '/gate_out'],
  ['setOnAlert', '/alert'],
] as const;

const REMOVERS = [
  'removeOnStandby',
  'removeOnWait',
  'removeOnPayment',
  'removeOnGateIn',
  'removeOnGateOut',
  'removeOnAlert',
  'removeOnIndicator',
  'removeOnConfig',
] as const;

export function ScreenFrame() {
  const location = useLocation();
  const navigate = useNavigate();
  const outlet = useOutlet();
  const { theme, toggleTheme } = useTheme();
  const { configData, setConfigData } = useConfig();
  const [indicator, onIndicator] = useIndicator();

  // Light on the Home screen; elsewhere the configured mode, if any.
  const mode = configData.mode;
  useEffect(() => {
    if (location.pathname === '/') toggleTheme('light');
    else if (mode) toggleTheme(mode);
  }, [location.pathname, mode, toggleTheme]);

  useEffect(() => {
    const api = window.api;
    for (const [member, path] of SCREEN_EVENTS) {
      // Replacing the history entry keeps one payload in memory, not every
      // payload since start (camera pictures arrive as megabytes of data URL).
      api[member]((payload) => navigate(path, { state: payload, replace: true }));
    }
    api.setOnIndicator(onIndicator);
    api.setOnConfig((payload) => setConfigData((payload ?? {}) as ConfigData));
    return () => {
      for (const member of REMOVERS) api[member]();
    };
  }, [navigate, setConfigData, onIndicator]);

  const route = screenRoutes.find((r) => r.path === location.pathname) ?? screenRoutes[0];

  return (
    <div className="relative isolate flex h-screen w-screen flex-col overflow-hidden">
      <img
        src={theme === 'light' ? bgLight : bgDark}
        alt="background image"
        className="absolute top-0 left-0 -z-10 h-screen w-screen"
      />
      <SwitchTransition mode="out-in">
        <CSSTransition key={location.pathname} nodeRef={route.nodeRef} timeout={FADE_MS} classNames="fade">
          <div
            ref={route.nodeRef}
            className="flex min-h-0 w-full flex-1 flex-col items-center justify-center px-16 py-5"
            data-testid="content"
          >
            <PayloadContext.Provider value={location.state}>{outlet}</PayloadContext.Provider>
            <AdsBanner />
          </div>
        </CSSTransition>
      </SwitchTransition>
      <StatusStrip indicator={indicator} />
    </div>
  );
}

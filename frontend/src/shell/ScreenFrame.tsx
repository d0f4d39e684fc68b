import { useEffect } from 'react';
import { useLocation, useNavigate, useOutlet } from 'react-router';
import { CSSTransition, SwitchTransition } from 'react-transition-group';
import bgLight from '../assets/background-light.webp';
import bgDark from '../assets/background-dark.webp';
import { AdsBanner } from '../banner/AdsBanner';
import { Backdrop } from './Backdrop';
import type { ConfigData } from '../types';
import { useConfig } from './ConfigProvider';
import { useTheme } from './ThemeProvider';
import { PayloadContext } from './payload';
import { screenRoutes } from './routes';
import { SCREEN_EVENTS } from './screenTable';
import { removeMember, setMember } from '../api';
import { StatusStrip } from './StatusStrip';
import { useIndicator } from './indicator';

const FADE_MS = 200;

// The events the frame listens to: every screen's, the lamps and the
// configuration ("signaling" is not the page's).
const FRAME_EVENTS = [...SCREEN_EVENTS.map(({ event }) => event), 'indicator', 'config'] as const;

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
    for (const { event, path } of SCREEN_EVENTS) {
      // Replacing the history entry keeps one payload in memory, not every
      // payload since start (camera pictures arrive as megabytes of data URL).
      api[setMember(event)]((payload) => navigate(path, { state: payload, replace: true }));
    }
    api.setOnIndicator(onIndicator);
    api.setOnConfig((payload) => setConfigData((payload ?? {}) as ConfigData));
    return () => {
      for (const event of FRAME_EVENTS) api[removeMember(event)]();
    };
  }, [navigate, setConfigData, onIndicator]);

  const route = screenRoutes.find((r) => r.path === location.pathname) ?? screenRoutes[0];

  return (
    <div className="relative isolate flex h-screen w-screen flex-col overflow-hidden">
      <Backdrop src={theme === 'light' ? bgLight : bgDark} />
      <SwitchTransition mode="out-in">
        <CSSTransition key={location.pathname} nodeRef={route.nodeRef} timeout={FADE_MS} classNames="fade">
          <div
            ref={route.nodeRef}
            className="flex min-h-0 w-full flex-1 flex-col items-center justify-center px-16 py-5 portrait:px-8"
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

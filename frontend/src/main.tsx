import { createRoot } from 'react-dom/client';
import './styles.css';
import { installApi } from './api';
import { SCREEN_EVENTS } from './shell/screenTable';
import { DisplayPage } from './app';
import { installScaling } from './shell/scale';

installApi(SCREEN_EVENTS);
installScaling();
createRoot(document.getElementById('root')!).render(<DisplayPage />);

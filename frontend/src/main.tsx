import { createRoot } from 'react-dom/client';
import './styles.css';
import { installApi } from './api';
import { DisplayPage } from './app';
import { installScaling } from './shell/scale';

installApi();
installScaling();
createRoot(document.getElementById('root')!).render(<DisplayPage />);

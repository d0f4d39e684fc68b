import { createRoot } from 'react-dom/client';
import './styles.css';
import { installApi } from './api';
import { DisplayPage } from './app';

installApi();
createRoot(document.getElementById('root')!).render(<DisplayPage />);

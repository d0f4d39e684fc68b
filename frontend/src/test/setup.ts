import '@testing-library/jest-dom/vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { installApi } from '../api';
import { SCREEN_EVENTS } from '../shell/screenTable';

// The host's own page runtime, loaded as the window host injects it.
const runtimeSource = readFileSync(resolve(__dirname, '../../../backend/host/runtime.js'), 'utf8');
(0, eval)(runtimeSource);
installApi(SCREEN_EVENTS);

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  document.documentElement.className = '';
});

// jsdom draws nothing on a canvas and says so on every call: the page treats
// a canvas without a context as one it cannot draw on.
HTMLCanvasElement.prototype.getContext = () => null;

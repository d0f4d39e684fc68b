// Serves the built page on 127.0.0.1 and opens it in Debian's Chromium with
// the host's page runtime injected, so tests can dispatch display events.
import { createServer } from 'node:http';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = join(here, '..', '..', 'dist');
export const RUNTIME = join(here, '..', '..', '..', 'backend', 'host', 'runtime.js');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.png': 'image/png',
};

export async function serveDist() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function openPage({ colorScheme, runtime = true, beforeLoad } = {}) {
  const { server, url } = await serveDist();
  const profile = await mkdtemp(join(tmpdir(), 'kestrova-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1368, height: 768 },
    colorScheme,
  });
  if (runtime) await context.addInitScript({ path: RUNTIME });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  if (beforeLoad) await beforeLoad(page);
  await page.goto(url);
  await page.waitForFunction(() => document.fonts.status === 'loaded' && !!document.querySelector('h1'));
  const dispatch = (name, payload) => page.evaluate(([n, p]) => window.kestrovaRuntime.dispatch(n, p), [name, payload]);
  // Resolves once the page has run everything queued so far: the browser runs
  // a background task only when no task of higher priority waits, and React
  // renders and commits in tasks of its own (normal priority), queued before
  // and while it renders. Not an idle callback: a test's fake clock (banner
  // tests) fakes those, and never calls one while it is paused.
  const idle = () => page.evaluate(() => scheduler.postTask(() => {}, { priority: 'background' }));
  // A screen event, then wait until the fade has finished.
  const show = async (name, payload) => {
    await dispatch(name, payload);
    await idle(); // React has drawn the change and the fade, if any, has begun
    await settle();
  };
  const settle = () =>
    page.waitForFunction(() => {
      const nodes = document.querySelectorAll('[data-testid="content"]');
      return nodes.length === 1 && !/fade-(enter|exit)(-active)?(\s|$)/.test(nodes[0].className);
    });
  const close = async () => {
    await context.close();
    server.close();
    await rm(profile, { recursive: true, force: true });
  };
  return { page, url, dispatch, show, settle, errors, close };
}

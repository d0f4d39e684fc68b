// Test fixtures: the real display program under an Xvfb of its own, in a
// working directory of its own, and Debian's Chromium as the operator's
// browser.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { withRunning } from '../../support/with-running.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '../../..');
const program = process.env.KESTROVA_PROGRAM ?? join(repoRoot, 'build/kestrova-display');
const screenCapture = join(here, '../fixtures/ffmpeg.exe');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// KESTROVA_SLOW stretches every time limit, as in the Python e2e tests: a
// sanitized program or a loaded machine is slower, not wrong.
const slowFactor = Number(process.env.KESTROVA_SLOW || 1);
if (!(slowFactor > 0)) throw new Error(`KESTROVA_SLOW must be a positive number, not ${process.env.KESTROVA_SLOW}`);
export const timeLimit = (ms) => ms * slowFactor;

export async function waitFor(what, check, timeoutMs = 20000, stepMs = 100) {
  const deadline = Date.now() + timeLimit(timeoutMs);
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

function exited(child) {
  return new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on('exit', r)));
}

async function startXvfb() {
  for (let number = 90; number < 200; number++) {
    if (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${number}`, '-screen', '0', '1368x768x24', '-nolisten', 'tcp'], {
      stdio: 'ignore',
    });
    const up = await waitFor(`Xvfb :${number}`, () => existsSync(`/tmp/.X11-unix/X${number}`) || xvfb.exitCode !== null, 5000, 50)
      .then(() => xvfb.exitCode === null)
      .catch(() => false);
    if (up) return { xvfb, display: `:${number}` };
    xvfb.kill();
  }
  throw new Error('no display number free for Xvfb');
}

// The status of a GET over HTTPS that trusts `ca` (PEM) alone; 0 when no
// reply comes.
function httpsStatus(url, ca) {
  return new Promise((resolveStatus) => {
    const request = httpsRequest(url, { ca }, (reply) => {
      reply.resume();
      resolveStatus(reply.statusCode);
    });
    request.on('error', () => resolveStatus(0));
    request.end();
  });
}

// A capture program that starts only once the file `capture-released` is in
// its working directory (the program's): a capture slow to start, as on a
// busy board, held as long as a test needs. The version check at start-up is
// answered at once.
const heldCapture = `#!/bin/sh
if [ "$1" = "-version" ]; then exec ffmpeg -version; fi
while [ ! -e capture-released ]; do sleep 0.1; done
exec '${screenCapture}' "$@"
`;

// Starts the program and waits until its API answers. `config` lines go into
// config.yaml beside the API address; `capture: false` leaves out the screen
// capture (no ffmpeg.exe and an empty PATH, so no capture program exists),
// `capture: 'held'` gives one that waits for the returned `releaseCapture()`;
// `ca`, the certificate of a program that serves HTTPS, is trusted alone.
// `configText` is a whole config.yaml, written as it is, whose API answers at
// `url`.
export async function startProgram({ config = {}, capture = true, ca = null, configText = null, url: given = null } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-operator-'));
  const port = await freePort();
  const yaml = { host: '127.0.0.1', port, ...config };
  writeFileSync(
    join(dir, 'config.yaml'),
    configText ??
      Object.entries(yaml)
        .map(([key, value]) => `${key}: ${JSON.stringify(value)}`)
        .join('\n') + '\n',
  );
  if (capture === 'held') writeFileSync(join(dir, 'ffmpeg.exe'), heldCapture, { mode: 0o755 });
  else if (capture) copyFileSync(screenCapture, join(dir, 'ffmpeg.exe'));
  const { xvfb, display } = await startXvfb();
  const env = {
    ...process.env,
    DISPLAY: display,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
  };
  delete env.WAYLAND_DISPLAY;
  if (!capture) env.PATH = '/nonexistent';
  const child = spawn(program, [], { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  for (const stream of [child.stdout, child.stderr]) {
    let pending = '';
    stream.on('data', (chunk) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      log.push(...lines);
    });
  }
  const url = given ?? `${ca ? 'https' : 'http'}://${yaml.host}:${port}`;
  const running = {
    url,
    log,
    pid: child.pid,
    releaseCapture() {
      writeFileSync(join(dir, 'capture-released'), '');
    },
    async stop() {
      child.kill('SIGTERM');
      await exited(child);
      xvfb.kill();
      await exited(xvfb);
      rmSync(dir, { recursive: true, force: true });
    },
  };
  try {
    await waitFor('the API to answer', async () => {
      if (child.exitCode !== null) throw new Error(`program exited with ${child.exitCode}`);
      if (ca) return (await httpsStatus(`${url}/health`, ca)) === 200;
      return fetch(`${url}/health`).then((reply) => reply.ok, () => false);
    });
  } catch (error) {
    await running.stop();
    throw new Error(`${error.message}:\n${log.join('\n')}`);
  }
  return running;
}

// Runs `body` with a started program, stopped whatever happens.
export function withProgram(options, body) {
  return withRunning(() => startProgram(options), 'program', body);
}

// Debian's Chromium with a fresh profile. Every request the browser makes is
// recorded in `requests` (address and outcome). `trustedKeys`: the base64
// SHA-256 of the public keys (SPKI) whose certificates it accepts unsigned.
export async function launchBrowser({ trustedKeys = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'kestrova-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...(trustedKeys.length ? [`--ignore-certificate-errors-spki-list=${trustedKeys.join(',')}`] : []),
    ],
  });
  const requests = [];
  context.on('requestfinished', (request) => requests.push({ url: request.url(), failed: null }));
  context.on('requestfailed', (request) => requests.push({ url: request.url(), failed: request.failure()?.errorText }));
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    page,
    requests,
    async quit() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

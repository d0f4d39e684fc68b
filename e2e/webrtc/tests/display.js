// Test fixtures: the display without its window (tests/webrtc/webrtc_display)
// in a working directory of its own, and Debian's Chromium as the viewer.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

import { withRunning } from '../../support/with-running.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
const displayProgram =
  process.env.KESTROVA_WEBRTC_DISPLAY ?? join(repoRoot, 'build-rtc/tests/webrtc/webrtc_display');
const fakeCapture = join(here, '../fixtures/ffmpeg.exe');
const viewerPage = pathToFileURL(join(repoRoot, 'viewer/index.html')).href;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every limit on a wait is stretched by this factor, as in tests/e2e/kestrova.py,
// for builds that run slower (under a sanitizer).
export const SLOW = Number(process.env.KESTROVA_SLOW || 1);

export async function waitFor(what, check, timeoutMs = 15000, stepMs = 100) {
  const deadline = performance.now() + timeoutMs * SLOW;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// Starts the display. `config` lines go into config.yaml; `capture: false`
// leaves out ffmpeg.exe (and PATH is emptied, so no capture program exists).
export async function startDisplay({ config = {}, capture = true, env = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-webrtc-'));
  const yaml = { host: '127.0.0.1', port: 0, ...config };
  writeFileSync(
    join(dir, 'config.yaml'),
    Object.entries(yaml)
      .map(([key, value]) => `${key}: ${JSON.stringify(value)}`)
      .join('\n') + '\n',
  );
  if (capture) copyFileSync(fakeCapture, join(dir, 'ffmpeg.exe'));
  // The display says why it let each viewer go in a GStreamer debug category
  // of its own, kept apart from its log.
  const viewersLog = join(dir, 'viewers.log');
  const gstDebug = [process.env.GST_DEBUG, 'kestrova-viewers:INFO'].filter(Boolean).join(',');
  const childEnv = { ...process.env, GST_DEBUG: gstDebug, GST_DEBUG_FILE: viewersLog, GST_DEBUG_NO_COLOR: '1', ...env };
  if (!capture) childEnv.PATH = '/nonexistent';
  const child = spawn(displayProgram, [], { cwd: dir, env: childEnv, stdio: ['pipe', 'pipe', 'pipe'] });
  const log = [];
  let pending = '';
  child.stderr.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    log.push(...lines);
  });
  const port = await new Promise((resolvePort, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /listening on (\d+)/.exec(out);
      if (match) resolvePort(Number(match[1]));
    });
    child.on('exit', (code) => reject(new Error(`display exited with ${code}: ${log.join('\n')}`)));
  });
  const display = {
    dir,
    url: `http://127.0.0.1:${port}`,
    log,
    // Log messages without their date prefix.
    messages: () => log.map((line) => line.replace(/^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /, '')),
    count: (message) => display.messages().filter((line) => line === message).length,
    waitForLine: (message, times = 1, timeoutMs = 15000) =>
      waitFor(`log line "${message}" x${times}`, () => display.count(message) >= times, timeoutMs),
    // A sample without labels of /metrics, as a number; undefined if absent.
    async metric(name) {
      const text = await (await fetch(`${display.url}/metrics`)).text();
      const sample = text.split('\n').find((line) => line.startsWith(`${name} `));
      return sample === undefined ? undefined : Number(sample.slice(name.length + 1));
    },
    waitForMetric: (name, value, timeoutMs = 15000) =>
      waitFor(`${name} ${value}`, async () => (await display.metric(name)) === value, timeoutMs),
    // Why viewers' connections ended, in order, as the display tells it
    // (its own close of a connection needs no reason): { connection: its
    // webrtcbin, state, why }. Whole lines only.
    drops: () =>
      existsSync(viewersLog)
        ? [...readFileSync(viewersLog, 'utf8').matchAll(/ kestrova-viewers .*?:<(\w+)> viewer (\w+): (.*)\n/g)].map(
            ([, connection, state, why]) => ({ connection, state, why }),
          )
        : [],
    capturePids: () =>
      existsSync(join(dir, 'ffmpeg.pids'))
        ? readFileSync(join(dir, 'ffmpeg.pids'), 'utf8').trim().split('\n').map(Number)
        : [],
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
    pid: child.pid,
  };
  return display;
}

// An Xvfb of its own at `size` (WIDTHxHEIGHT) on a free display number;
// gives { display: ':N', stop() }.
export async function startXvfb(size) {
  for (let number = 150; number < 250; number++) {
    if (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${number}`, '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' });
    const exited = new Promise((resolve) => xvfb.on('exit', resolve));
    const up = await waitFor(`Xvfb :${number}`, () => existsSync(`/tmp/.X11-unix/X${number}`) || xvfb.exitCode !== null, 5000, 50)
      .then(() => xvfb.exitCode === null)
      .catch(() => false);
    const stop = async () => {
      xvfb.kill();
      await exited;
    };
    if (up) return { display: `:${number}`, stop };
    await stop();
  }
  throw new Error('no display number free for Xvfb');
}

// Runs `body` with a display started by `options`, stopped whatever happens.
export function withDisplay(options, body) {
  return withRunning(() => startDisplay(options), 'display', body);
}

// Whether a process exists at all; a child that exited but was not reaped
// (a zombie) still counts, so "gone" means killed and reaped.
export function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export async function launchViewer() {
  const profile = mkdtempSync(join(tmpdir(), 'kestrova-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--use-fake-ui-for-media-stream',
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(viewerPage);
  return {
    page,
    // Opens one peer connection to the display; returns its id in the page.
    async watch(display, options = {}) {
      return page.evaluate(
        async ({ url, options }) => {
          window.connections ??= [];
          const video = document.createElement('video');
          video.muted = true;
          video.autoplay = true;
          document.body.append(video);
          const pc = await window.KestrovaViewer.watchDisplay(url, video, options);
          window.connections.push(pc);
          return window.connections.length - 1;
        },
        { url: display.url, options },
      );
    },
    framesDecoded(id) {
      return page.evaluate((id) => window.KestrovaViewer.framesDecoded(window.connections[id]), id);
    },
    // The RTP time (90 kHz) of the last picture played; undefined before the
    // first. The display stamps each picture with the time it arrived there.
    playedRtpTime(id) {
      return page.evaluate(
        (id) => window.connections[id].getReceivers()[0]?.getSynchronizationSources()[0]?.rtpTimestamp,
        id,
      );
    },
    connectionState(id) {
      return page.evaluate((id) => window.connections[id].connectionState, id);
    },
    stats(id) {
      return page.evaluate(async (id) => {
        const out = [];
        (await window.connections[id].getStats()).forEach((r) => out.push(r));
        return out;
      }, id);
    },
    close(id) {
      return page.evaluate((id) => window.connections[id].close(), id);
    },
    async quit() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
    // Ends the browser the hard way, as a viewer that loses power or network
    // would: no goodbye of any kind reaches the display.
    async crash() {
      for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        let cmdline = '';
        try {
          cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
        } catch {
          continue;
        }
        if (cmdline.includes(`--user-data-dir=${profile}`)) {
          try {
            process.kill(Number(entry), 'SIGKILL');
          } catch {}
        }
      }
      await this.quit();
    },
  };
}

// First picture from the real program: kestrova-display with its window and
// page under an Xvfb of its own, a capture stand-in that grabs that screen
// (e2e/webrtc/fixtures/ffmpeg.exe with CAPTURE_INPUT=screen: x11grab, libx264)
// and Debian's Chromium as the viewers.
//
//   node bench/webrtc/bench_program.mjs      (after building build/ and
//                                            npm ci in e2e/webrtc)
//
// Each run starts the program afresh; the first viewer posts its offer 5 s
// after the program started (cold: the capture starts), a second joins 1.5 s
// later (warm), then, once both left, two viewers post at the same moment
// (both cold). Prints medians of POST -> answer, -> connected, -> first
// decoded picture, and the load average of the machine around the runs.
//
// The reference, measured in each run just before the program starts: the
// capture stand-in alone on an X screen of the same size, from its start to
// its first byte and to the first unit of its second picture (the moment the
// first picture is known to be whole and can be sent). No viewer's first
// picture can come sooner than that.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchViewer, sleep, waitFor } from '../../e2e/webrtc/tests/display.js';
import { closeAll, median, timeToFirstFrame } from './first_frame.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '../..');
const program = process.env.KESTROVA_PROGRAM ?? join(repoRoot, 'build/kestrova-display');
const runs = Number(process.env.RUNS ?? 5);
// ARRIVAL_MS: when the first viewer posts, after the program started.
const arrivalMs = Number(process.env.ARRIVAL_MS ?? 5000);
const gstRegistry = join(tmpdir(), 'kestrova-bench-program-gst-registry.bin');

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

async function startXvfb() {
  for (let number = 90; number < 200; number++) {
    if (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${number}`, '-screen', '0', '1368x768x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    try {
      await waitFor('Xvfb', () => existsSync(`/tmp/.X11-unix/X${number}`) || xvfb.exitCode !== null, 5000, 50);
    } catch {}
    if (xvfb.exitCode === null && existsSync(`/tmp/.X11-unix/X${number}`)) return { xvfb, display: `:${number}` };
    xvfb.kill();
  }
  throw new Error('no display number free for Xvfb');
}

// The real program in a directory of its own; resolves once it answers /health.
async function startProgram() {
  const { xvfb, display } = await startXvfb();
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-bench-program-'));
  const port = await freePort();
  writeFileSync(join(dir, 'config.yaml'), `host: "127.0.0.1"\nport: ${port}\n`);
  copyFileSync(join(repoRoot, 'e2e/webrtc/fixtures/ffmpeg.exe'), join(dir, 'ffmpeg.exe'));
  const started = Date.now();
  const child = spawn(program, [], {
    cwd: dir,
    env: {
      ...process.env,
      DISPLAY: display,
      CAPTURE_INPUT: 'screen',
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      // A gate keeps GStreamer's plugin registry between starts; a fresh one
      // costs every start a scan of all plugins (seconds on a busy machine).
      GST_REGISTRY_1_0: gstRegistry,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const log = [];
  child.stderr.on('data', (chunk) => log.push(...String(chunk).split('\n')));
  const url = `http://127.0.0.1:${port}`;
  await waitFor('the API', async () => (await fetch(`${url}/health`).catch(() => null))?.ok, 30000, 50);
  const lines = () => log.map((line) => line.replace(/^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /, ''));
  return {
    url,
    started,
    waitForLine: (message, times = 1) =>
      waitFor(`log line "${message}"`, () => lines().filter((l) => l === message).length >= times, 15000),
    async stop() {
      child.kill('SIGKILL');
      await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.on('exit', r)));
      xvfb.kill();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The capture stand-in alone: milliseconds from its start to its first byte
// and to the first slice of its second picture.
async function timeCaptureAlone() {
  const { xvfb, display } = await startXvfb();
  // A new X server is busy for a moment after its socket appears.
  await sleep(1000);
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-bench-capture-'));
  const started = performance.now();
  const capture = spawn('sh', [join(repoRoot, 'e2e/webrtc/fixtures/ffmpeg.exe')], {
    cwd: dir,
    env: { ...process.env, DISPLAY: display, CAPTURE_INPUT: 'screen' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    return await new Promise((resolve, reject) => {
      let stream = Buffer.alloc(0);
      let firstByteMs = null;
      let pictures = 0;
      let scanned = 0;
      capture.stdout.on('data', (chunk) => {
        firstByteMs ??= performance.now() - started;
        stream = Buffer.concat([stream, chunk]);
        // A slice (type 1 or 5) whose first_mb_in_slice is 0 (its first bit
        // set) opens a picture.
        for (; scanned + 4 < stream.length; scanned++) {
          if (stream[scanned] !== 0 || stream[scanned + 1] !== 0 || stream[scanned + 2] !== 1) continue;
          const type = stream[scanned + 3] & 0x1f;
          if ((type === 1 || type === 5) && stream[scanned + 4] & 0x80 && ++pictures === 2) {
            resolve({ firstByteMs, secondPictureMs: performance.now() - started });
          }
        }
      });
      capture.on('exit', () => reject(new Error('the capture stand-in ended early')));
    });
  } finally {
    capture.kill('SIGKILL');
    xvfb.kill();
    rmSync(dir, { recursive: true, force: true });
  }
}

const results = { cold: [], warm: [], pair: [], capture: [] };
const load = [loadavg()[0]];
const viewer = await launchViewer();
try {
  for (let i = 0; i < runs; i++) {
    results.capture.push(await timeCaptureAlone());
    const display = await startProgram();
    try {
      await sleep(Math.max(0, display.started + arrivalMs - Date.now()));
      results.cold.push(await timeToFirstFrame(viewer, display));
      await sleep(1500);
      results.warm.push(await timeToFirstFrame(viewer, display));
      await closeAll(viewer);
      await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
      await sleep(1000);
      const pair = await Promise.all([timeToFirstFrame(viewer, display), timeToFirstFrame(viewer, display)]);
      results.pair.push({
        answerMs: Math.max(...pair.map((r) => r.answerMs)),
        connectedMs: Math.max(...pair.map((r) => r.connectedMs)),
        firstFrameMs: Math.max(...pair.map((r) => r.firstFrameMs)),
      });
      await closeAll(viewer);
      await display.waitForLine('No viewers left. Stopping FFmpeg stream.', 2);
    } finally {
      await display.stop();
    }
  }
} finally {
  await viewer.quit();
}
load.push(loadavg()[0]);

const ms = (values) => `${Math.round(median(values))} ms`;
const show = (name, list, goal) => {
  const frames = list.map((r) => r.firstFrameMs);
  console.log(
    `${name}: first picture median ${ms(frames)} (min ${Math.round(Math.min(...frames))}, max ${Math.round(Math.max(...frames))}); ` +
      `answer ${ms(list.map((r) => r.answerMs))}, connected ${ms(list.map((r) => r.connectedMs))}; goal <= ${goal} ms`,
  );
};
console.log(`real program under Xvfb 1368x768, first viewer ${arrivalMs / 1000} s after start, ${runs} runs`);
show('cold (first viewer)', results.cold, 500);
show('warm (joining viewer)', results.warm, 200);
show('two viewers at once (slower of the two)', results.pair, 800);
const captureFirst = results.capture.map((r) => r.firstByteMs);
const captureWhole = results.capture.map((r) => r.secondPictureMs);
console.log(
  `reference, the capture stand-in alone: first byte median ${ms(captureFirst)}, first picture whole ` +
    `(second one begins) median ${ms(captureWhole)} (min ${Math.round(Math.min(...captureWhole))}, ` +
    `max ${Math.round(Math.max(...captureWhole))})`,
);
const coldFrames = results.cold.map((r) => r.firstFrameMs);
console.log(
  `cold first picture against the reference: ${(median(coldFrames) / median(captureWhole)).toFixed(2)}x, ` +
    `${Math.round(median(coldFrames) - median(captureWhole))} ms beyond it`,
);
console.log(`load average (1 min) before ${load[0].toFixed(2)}, after ${load[1].toFixed(2)}`);

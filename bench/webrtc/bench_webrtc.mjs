// Screen streaming benchmark: the display without its window
// (tests/webrtc/webrtc_display), the libx264 stand-in capture of e2e/webrtc,
// and Debian's Chromium as the viewers.
//
//   node bench/webrtc/bench_webrtc.mjs [section ...]   (after building
//                                 build-rtc and npm ci in e2e/webrtc)
//
// Sections (all by default): first-picture, time from POST /signaling to the
// first decoded picture, cold (first viewer: capture starts) and warm
// (joining a running stream); per-viewer, CPU and memory of the program per
// extra viewer at 1, 5 and 10 viewers; viewer-drop, how long a viewer that
// goes is kept, one whose browser is killed and one that closes its
// connection. Prints the load average before and after.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { launchViewer, sleep, startDisplay, waitFor } from '../../e2e/webrtc/tests/display.js';
import { closeAll, median, timeToFirstFrame } from './first_frame.mjs';

const runs = Number(process.env.RUNS ?? 5);
const settleMs = 3000;
const windowMs = Number(process.env.WINDOW_MS ?? 10000);
const ticksPerSecond = 100;
const sections = process.argv.slice(2);
const wanted = (section) => sections.length === 0 || sections.includes(section);
for (const section of sections) {
  if (!['first-picture', 'per-viewer', 'viewer-drop'].includes(section)) throw new Error(`no section ${section}`);
}

function cpuTicks(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

function memoryKiB(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]);
  return { rss: field('Rss'), pss: field('Pss') };
}

async function measure(pid) {
  await sleep(settleMs);
  const before = cpuTicks(pid);
  const t0 = Date.now();
  await sleep(windowMs);
  const cpu = ((cpuTicks(pid) - before) / ticksPerSecond / ((Date.now() - t0) / 1000)) * 100;
  return { cpu, ...memoryKiB(pid) };
}

const fmt = (n, digits = 0) => n.toFixed(digits);

const load = [loadavg()[0]];
const viewer = await launchViewer();
try {
  if (wanted('first-picture')) {
    // Cold and warm first pictures, each on a display of its own.
    const cold = [];
    const warm = [];
    for (let i = 0; i < runs; i++) {
      const display = await startDisplay();
      try {
        cold.push(await timeToFirstFrame(viewer, display));
        await sleep(1500); // somewhere between two key frames
        warm.push(await timeToFirstFrame(viewer, display));
        await closeAll(viewer);
        await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
      } finally {
        await display.stop();
      }
    }
    const show = (name, list, goal) => {
      const answers = list.map((r) => r.answerMs);
      const frames = list.map((r) => r.firstFrameMs);
      console.log(
        `${name}: first picture median ${fmt(median(frames))} ms (min ${fmt(Math.min(...frames))}, max ${fmt(Math.max(...frames))}); ` +
          `answer median ${fmt(median(answers))} ms; goal <= ${goal} ms; ${runs} runs`,
      );
    };
    show('cold (first viewer)', cold, 1000);
    show('warm (joining viewer)', warm, 500);
  }

  if (wanted('per-viewer')) {
    // CPU and memory of the program with 0, 1, 5 and 10 viewers.
    const display = await startDisplay({ env: { CAPTURE_SIZE: process.env.CAPTURE_SIZE ?? '1280x720' } });
    try {
      const idle = await measure(display.pid);
      const levels = [];
      let watching = 0;
      for (const target of [1, 5, 10]) {
        while (watching < target) {
          await timeToFirstFrame(viewer, display);
          watching++;
        }
        levels.push({ viewers: target, ...(await measure(display.pid)) });
      }
      const one = levels[0];
      const rate = await viewer.page.evaluate(async () => {
        const pc = window.benchConnections[0];
        const sample = async () => {
          let bytes = 0;
          (await pc.getStats()).forEach((r) => r.type === 'inbound-rtp' && (bytes = r.bytesReceived));
          return bytes;
        };
        const a = await sample();
        await new Promise((r) => setTimeout(r, 3000));
        return ((await sample()) - a) * 8 / 3 / 1000;
      });
      console.log(`stream: ${process.env.CAPTURE_SIZE ?? '1280x720'} at 15 pictures/s, ${fmt(rate)} kbit/s per viewer`);
      console.log(`no viewers: program CPU ${fmt(idle.cpu, 2)} % of one core, RSS ${fmt(idle.rss / 1024, 1)} MiB`);
      for (const level of levels) {
        const perViewer =
          level.viewers === 1
            ? { cpu: level.cpu - idle.cpu, rss: level.rss - idle.rss, pss: level.pss - idle.pss }
            : {
                cpu: (level.cpu - one.cpu) / (level.viewers - 1),
                rss: (level.rss - one.rss) / (level.viewers - 1),
                pss: (level.pss - one.pss) / (level.viewers - 1),
              };
        console.log(
          `${level.viewers} viewer(s): program CPU ${fmt(level.cpu, 2)} % of one core, RSS ${fmt(level.rss / 1024, 1)} MiB; ` +
            `per extra viewer CPU ${fmt(perViewer.cpu, 2)} % (goal <= 2 %), RSS ${fmt(perViewer.rss / 1024, 2)} MiB, PSS ${fmt(perViewer.pss / 1024, 2)} MiB`,
        );
      }
      await closeAll(viewer);
      await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
    } finally {
      await display.stop();
    }
  }

  if (wanted('viewer-drop')) await viewerDrop();
} finally {
  await viewer.quit();
}
load.push(loadavg()[0]);
console.log(`load average (1 min) before ${fmt(load[0], 2)}, after ${fmt(load[1], 2)}`);

// A viewer whose browser is killed sends no goodbye: the display lets it go
// once it has been silent (no receiver report) for 3.5 s, checking every
// 0.5 s. One that closes its connection is let go on its DTLS close. Each run
// on a display of its own, with another viewer watching throughout. Times
// run from the kill or the close to the display's "Viewer disconnected"
// line, polled every 5 ms; beside them the silence the display itself
// counted when it let the killed viewer go.
async function viewerDrop() {
  const vanished = [];
  const silence = [];
  const closed = [];
  const dropped = (display, times) =>
    waitFor('a viewer let go', () => display.count('Viewer disconnected. Remaining: 1') >= times, 30000, 5).then(() =>
      performance.now(),
    );
  for (let i = 0; i < runs; i++) {
    const display = await startDisplay();
    const other = await launchViewer();
    try {
      const stays = await viewer.watch(display);
      const vanishes = await other.watch(display);
      await waitFor('pictures', async () => (await other.framesDecoded(vanishes)) > 5, 20000);
      let start = performance.now();
      let letGo = dropped(display, 1);
      await other.crash();
      vanished.push((await letGo) - start);
      const [{ why }] = await waitFor('the reason', () => display.drops().length >= 1 && display.drops());
      silence.push(Number(/no receiver report for (\d+) ms/.exec(why)?.[1] ?? NaN));

      const leaves = await viewer.watch(display);
      await waitFor('connected', async () => (await viewer.connectionState(leaves)) === 'connected');
      start = performance.now();
      letGo = dropped(display, 2);
      await viewer.close(leaves);
      closed.push((await letGo) - start);

      await viewer.close(stays);
      await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
    } finally {
      await other.quit();
      await display.stop();
    }
  }
  const range = (list) => `median ${fmt(median(list))} ms (min ${fmt(Math.min(...list))}, max ${fmt(Math.max(...list))})`;
  console.log(`viewer killed: let go after ${range(vanished)}; silence counted by the display ${range(silence)}; rule: within 4000 ms of its last report; ${runs} runs`);
  console.log(`viewer closed: let go after ${range(closed)}; rule: at its DTLS close; ${runs} runs`);
}

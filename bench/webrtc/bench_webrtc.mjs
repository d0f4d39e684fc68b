// Screen streaming benchmark: the display without its window
// (tests/webrtc/webrtc_display), the libx264 stand-in capture of e2e/webrtc,
// and Debian's Chromium as the viewers.
//
//   node bench/webrtc/bench_webrtc.mjs        (after building build-rtc and
//                                              npm ci in e2e/webrtc)
//
// Prints: time from POST /signaling to the first decoded picture, cold (first
// viewer: capture starts) and warm (joining a running stream); CPU and memory
// of the program per extra viewer at 1, 5 and 10 viewers.
import { readFileSync } from 'node:fs';
import { launchViewer, sleep, startDisplay } from '../../e2e/webrtc/tests/display.js';
import { closeAll, median, timeToFirstFrame } from './first_frame.mjs';

const runs = Number(process.env.RUNS ?? 5);
const settleMs = 3000;
const windowMs = Number(process.env.WINDOW_MS ?? 10000);
const ticksPerSecond = 100;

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

const viewer = await launchViewer();
try {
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
} finally {
  await viewer.quit();
}

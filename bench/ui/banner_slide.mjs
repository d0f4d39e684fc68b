// The banner's slide change frame by frame in Debian's headless Chromium, on
// the real clock: where the incoming slide stands in every frame Chromium
// draws, with the frame's time, from the start time the browser gave its
// motion (the page declares 300 ms, eased; page.browser checks that).
//
//   node bench/ui/banner_slide.mjs      (the page built into frontend/dist,
//                                        which building the program does;
//                                        CHANGES=n changes, default 6, one
//                                        every 10 s as the page shows them)
//
// Prints each change: when the motion ended on screen, taken half way between
// the last frame in which the slide moved and the first in which it stood at
// the left edge, the frames it was drawn in and the largest gap between two
// of them; then the median over the changes drawn without a dropped frame
// (gaps of at most 34 ms at 60 Hz) and over all. The load average at the
// start and the end, with a warning above 2: a busy machine drops frames, and
// with gaps of 100 ms the midpoint alone is off by up to 50 ms.
import { loadavg, cpus } from 'node:os';
import { openPage } from '../../frontend/tests/browser/harness.mjs';

const changes = Number(process.env.CHANGES ?? 6);
const FULL_RATE_GAP_MS = 34;

const picture = (colour) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="1237" height="103"><rect width="1237" height="103" fill="${colour}"/></svg>`,
  );

function reportLoad(when) {
  const [one, five] = loadavg();
  console.log(`load average at ${when}: ${one.toFixed(1)} (5 min ${five.toFixed(1)}) on ${cpus().length} cores`);
  if (one > 2) console.log(`warning: load average above 2 at the ${when}: these figures are not a quiet machine's`);
}

// One change as drawn: the time of every frame from the change on, whether
// the incoming slide moves in it (between a full width to the right and the
// left edge), and the start time of its motion, on the frames' clock.
const nextChange = (page, incomingAt) =>
  page.evaluate(
    (at) =>
      new Promise((resolve) => {
        const incoming = document.querySelectorAll('[data-testid="ads-slide"]')[at];
        const { x: edge, width } = incoming.getBoundingClientRect();
        const frames = [];
        let startedAt = null;
        const look = (now) => {
          const x = incoming.getBoundingClientRect().x;
          frames.push({ at: now, moving: x > edge + 0.01 && x < edge + width - 0.01 });
          startedAt ??= incoming.getAnimations()[0]?.startTime ?? null;
          if (startedAt !== null && now - startedAt > 600) resolve({ frames, startedAt });
          else requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    incomingAt,
  );

function onScreen({ frames, startedAt }) {
  const first = frames.findIndex(({ moving }) => moving);
  const settled = frames.findIndex(({ moving }, at) => at > first && !moving);
  if (first < 1 || settled < 0) return null;
  const gap = Math.max(...frames.slice(first, settled + 1).map(({ at }, i) => at - frames[first - 1 + i].at));
  return { duration: (frames[settled].at + frames[settled - 1].at) / 2 - startedAt, gap, frames: settled - first };
}

const median = (values) => {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => (value === null ? '-' : `${value.toFixed(0)} ms`);

reportLoad('start');
console.log(`== banner slide change, ${changes} changes, 1368x768, headless Chromium`);
const ui = await openPage();
const seen = [];
try {
  await ui.show('standby', {});
  await ui.dispatch('config', { ads_status: true, ads_source: [picture('#dc2626'), picture('#2563eb')] });
  for (let change = 1; change <= changes; change++) {
    const drawn = onScreen(await nextChange(ui.page, change % 2));
    if (!drawn) {
      console.log(`change ${change}: the motion was not seen in any frame`);
      continue;
    }
    seen.push(drawn);
    console.log(
      `change ${change}: ended on screen after ${ms(drawn.duration)}, ${drawn.frames} frames, ` +
        `at most ${ms(drawn.gap)} apart`,
    );
  }
} finally {
  await ui.close();
}
const fullRate = seen.filter(({ gap }) => gap <= FULL_RATE_GAP_MS);
console.log(
  `median: ${ms(median(fullRate.map(({ duration }) => duration)))} over the ${fullRate.length} changes ` +
    `drawn at full rate, ${ms(median(seen.map(({ duration }) => duration)))} over all ${seen.length}`,
);
reportLoad('end');

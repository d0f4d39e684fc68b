// The banner carousel in Chromium, on a clock the test moves by hand.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';

const picture = (colour) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="1237" height="103"><rect width="1237" height="103" fill="${colour}"/></svg>`,
  );
const SOURCES = [picture('#dc2626'), picture('#16a34a'), picture('#2563eb')];

describe('banner carousel', () => {
  let ui;
  before(async () => {
    ui = await openPage({ beforeLoad: (page) => page.clock.install() });
    await ui.show('standby', {});
  });
  after(async () => {
    await ui?.close();
  });

  // Index of the slide shown standing exactly at the left edge of the content
  // area, or -1 while the banner is between slides. Slides move on the real
  // clock, not on the test's: any change under way finishes first.
  const inView = async () => {
    await ui.page.waitForFunction(() => document.getAnimations().length === 0);
    return ui.page.$$eval('[data-testid="ads-slide"]', (slides) =>
      slides.findIndex(
        (s) => getComputedStyle(s).visibility === 'visible' && Math.abs(s.getBoundingClientRect().x - 64) < 0.01,
      ),
    );
  };
  const run = async (ms) => {
    await ui.page.clock.runFor(ms);
  };

  it('three pictures: 10 s each, then the next slides in; after the third the first', async () => {
    await ui.page.clock.pauseAt(Date.now() + 1000);
    await ui.dispatch('config', { ads_status: true, ads_source: SOURCES });
    await run(100);
    assert.equal(await inView(), 0);
    const banner = await ui.page.$eval('[data-testid="ads-banner"]', (el) => el.getBoundingClientRect().toJSON());
    assert.equal(Math.round(banner.width), 1368 - 128);

    // Sample just before each 10 s step is due.
    const seen = [];
    await run(9700);
    for (let i = 0; i < 4; i++) {
      seen.push(await inView());
      await run(10000);
    }
    assert.deepEqual(seen, [0, 1, 2, 0]);
  });

  it('a touch does not end the automatic advance', async () => {
    const start = await inView();
    const { x, y } = await ui.page.$eval('[data-testid="ads-banner"]', (el) => el.getBoundingClientRect().toJSON());
    await ui.page.mouse.move(x + 100, y + 20);
    await ui.page.mouse.down();
    await ui.page.mouse.up();
    await run(10000);
    assert.equal(await inView(), (start + 1) % SOURCES.length);
  });

  it('a config event rebuilds the slides and starts again at the first', async () => {
    await ui.dispatch('config', { ads_status: true, ads_source: SOURCES });
    await run(10100);
    assert.equal(await inView(), 1);
    await ui.dispatch('config', { ads_status: true, ads_source: SOURCES });
    await run(100);
    assert.equal(await inView(), 0);
    await run(10000);
    assert.equal(await inView(), 1);
  });

  it('one picture stands still', async () => {
    await ui.dispatch('config', { ads_status: true, ads_source: [SOURCES[0]] });
    await run(100);
    assert.equal(await inView(), 0);
    await run(35000);
    assert.equal(await inView(), 0);
    assert.equal(await ui.page.evaluate(() => document.getAnimations().length), 0);
  });
});

// A slide change frame by frame, on the real clock: where the slides stand in
// every frame Chromium draws, with the frame's time.
describe('banner slide, frame by frame', () => {
  let ui;
  before(async () => {
    ui = await openPage();
    await ui.show('standby', {});
  });
  after(async () => {
    await ui?.close();
  });

  // One slide change as drawn: the time of every frame from the change on,
  // whether the incoming slide is moving in it (between a full width to the
  // right and the left edge), and the start time the browser gave its motion,
  // on the same clock as the frames.
  const nextChange = (incomingAt) =>
    ui.page.evaluate(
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

  // The motion ends between the last frame in which the slide moves and the
  // first in which it stands at the left edge, taken half way. A busy machine
  // drops frames; of up to three changes the one drawn with the smallest gaps
  // between frames counts.
  it('a slide change takes 300 ms (± 50) on screen', async () => {
    await ui.dispatch('config', { ads_status: true, ads_source: [SOURCES[0], SOURCES[2]] });
    let best = null;
    for (let change = 1; change <= 3 && !(best?.gap <= 34); change++) {
      const { frames, startedAt } = await nextChange(change % 2);
      const first = frames.findIndex(({ moving }) => moving);
      const settled = frames.findIndex(({ moving }, at) => at > first && !moving);
      const gap = Math.max(...frames.slice(first, settled + 1).map(({ at }, i) => at - frames[first - 1 + i].at));
      const duration = (frames[settled].at + frames[settled - 1].at) / 2 - startedAt;
      if (!best || gap < best.gap) best = { duration, gap, frames: settled - first };
    }
    const shown = `slide took ${best.duration.toFixed(0)} ms over ${best.frames} frames at most ${best.gap.toFixed(0)} ms apart`;
    console.log(shown);
    assert.ok(Math.abs(best.duration - 300) <= 50, shown);
  });
});

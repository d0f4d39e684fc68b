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

  // What a change asks of the browser, read from the animations the page
  // starts: they are kept as they start, since a finished one leaves
  // document.getAnimations() and a busy machine may finish a 300 ms motion
  // before the test looks. How long the motion takes on screen, frame by
  // frame, is measured by bench/ui/banner_slide.mjs.
  it('a change slides the current picture out to the left and the next in from the right, 300 ms, eased', async () => {
    await ui.dispatch('config', { ads_status: true, ads_source: SOURCES });
    await run(100);
    assert.equal(await inView(), 0);
    await ui.page.evaluate(() => {
      const animate = Element.prototype.animate;
      window.slideMotions = [];
      window.putBackAnimate = () => (Element.prototype.animate = animate);
      Element.prototype.animate = function (...how) {
        const motion = animate.apply(this, how);
        window.slideMotions.push(motion);
        return motion;
      };
    });
    await run(10000);
    await ui.page.waitForFunction(() => window.slideMotions.length >= 2);
    const motions = await ui.page.evaluate(async () => {
      window.putBackAnimate();
      const slides = [...document.querySelectorAll('[data-testid="ads-slide"]')];
      const seen = window.slideMotions.map(({ effect }) => {
        const { duration, easing, delay, iterations } = effect.getTiming();
        return {
          slide: slides.indexOf(effect.target),
          timing: { duration, easing, delay, iterations },
          path: effect.getKeyframes().map(({ transform }) => transform),
        };
      });
      await Promise.all(window.slideMotions.map((motion) => motion.finished));
      return seen;
    });
    const timing = { duration: 300, easing: 'ease', delay: 0, iterations: 1 };
    assert.deepEqual(motions, [
      { slide: 0, timing, path: ['translateX(0px)', 'translateX(-100%)'] },
      { slide: 1, timing, path: ['translateX(100%)', 'translateX(0px)'] },
    ]);
    // Both have ended: the next picture stands at the left edge, the only one
    // shown.
    assert.equal(await inView(), 1);
    const shown = await ui.page.$$eval(
      '[data-testid="ads-slide"]',
      (slides) => slides.filter((s) => getComputedStyle(s).visibility === 'visible').length,
    );
    assert.equal(shown, 1);
  });
});

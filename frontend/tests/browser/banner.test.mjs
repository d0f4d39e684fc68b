// The banner carousel in Chromium, on a clock the test moves by hand.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';

const picture = (colour) =>
  'data:image/svg+xml,' +
  encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="1237" height="103"><rect width="1237" height="103" fill="${colour}"/></svg>`);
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

  // Index of the slide standing exactly at the left edge of the content area,
  // or -1 while the carousel is between slides (or stopped short of one).
  const inView = () =>
    ui.page.$$eval('[data-testid="ads-banner"] .flex > div', (slides) =>
      slides.findIndex((s) => Math.abs(s.getBoundingClientRect().x - 64) < 0.01),
    );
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
    await run(12000);
    await run(12000);
    assert.notEqual(await inView(), -1);
    assert.notEqual(await inView(), start);
  });

  it('one picture stands still', async () => {
    await ui.dispatch('config', { ads_status: true, ads_source: [SOURCES[0]] });
    await run(100);
    assert.equal(await inView(), 0);
    const before = await ui.page.$eval('[data-testid="ads-banner"] .flex', (el) => el.style.transform);
    await run(35000);
    assert.equal(await inView(), 0);
    assert.equal(await ui.page.$eval('[data-testid="ads-banner"] .flex', (el) => el.style.transform), before);
  });
});

// The live view at /viewer, opened in Chromium as an operator would: it
// connects by itself and shows the program's screen, says plainly when no
// picture can come, and reconnects on request.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, waitFor, withProgram } from './program.js';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.quit();
});

const status = () => browser.page.locator('#status').textContent();
const problem = () => browser.page.locator('#problem');
const reconnect = () => browser.page.locator('#reconnect');

// Frames decoded so far by the page's own video element.
const framesShown = () =>
  browser.page.evaluate(() => document.getElementById('screen').getVideoPlaybackQuality().totalVideoFrames);

async function framesGrow(what) {
  const start = await framesShown();
  await waitFor(`${what}: frames shown beyond ${start}`, async () => (await framesShown()) > start + 5);
}

test('opened at /viewer it shows the screen at once; Stop, then Reconnect, shows it again', async () => {
  await withProgram({}, async (program) => {
    await browser.page.goto(`${program.url}/viewer`);
    await framesGrow('on opening');
    assert.equal(await status(), 'connected');
    const size = await browser.page.evaluate(() => {
      const video = document.getElementById('screen');
      return [video.videoWidth, video.videoHeight];
    });
    assert.deepEqual(size, [1368, 768], 'the picture is the program\'s screen');
    // A first picture later than the page's limit shows a message for a moment.
    await waitFor('no message beside the picture', () => problem().isHidden());

    await browser.page.locator('#stop').click();
    assert.equal(await status(), 'Not connected');
    await reconnect().click();
    await waitFor('connected again', async () => (await status()) === 'connected');
    await framesGrow('after reconnecting');
    await waitFor('Reconnect no longer offered', () => reconnect().isHidden());
  });
});

test('the page is the same at /viewer/ and /VIEWER', async () => {
  await withProgram({ capture: false }, async (program) => {
    const pages = await Promise.all(
      ['/viewer', '/viewer/', '/VIEWER'].map(async (path) => {
        const reply = await fetch(program.url + path);
        return [reply.status, reply.headers.get('content-type'), await reply.text()];
      }),
    );
    assert.equal(pages[0][0], 200);
    assert.match(pages[0][1], /^text\/html/);
    for (const other of pages.slice(1)) assert.deepEqual(other, pages[0]);
  });
});

test('a display that turns viewers away: the page gives its reason and offers to reconnect', async () => {
  await withProgram({ capture: false, config: { max_viewers: 0 } }, async (program) => {
    await browser.page.goto(`${program.url}/viewer`);
    await waitFor('the refusal message', () => problem().isVisible());
    assert.match(await problem().textContent(), /^The display refused to stream: too many viewers: .* \(HTTP 503\)$/);
    assert.equal(await status(), 'Not connected');
    assert.equal(await reconnect().isVisible(), true);
  });
});

test('without a capture program the page says why no picture comes and offers to reconnect', async () => {
  await withProgram({ capture: false }, async (program) => {
    await browser.page.goto(`${program.url}/viewer`);
    await waitFor('the no-picture message', () => problem().isVisible(), 30000);
    assert.match(await problem().textContent(), /sends no picture.*capture program, ffmpeg/);
    assert.equal(await reconnect().isVisible(), true);
    assert.equal(await framesShown(), 0);
  });
});

test('a capture that starts late: the no-picture message goes once the picture comes', async () => {
  await withProgram({ capture: 'held' }, async (program) => {
    await browser.page.goto(`${program.url}/viewer`);
    await waitFor('the no-picture message', () => problem().isVisible(), 30000);
    assert.match(await problem().textContent(), /sends no picture/);
    assert.equal(await framesShown(), 0);

    program.releaseCapture();
    await framesGrow('once the capture runs');
    await waitFor('the message gone', () => problem().isHidden());
    assert.equal(await status(), 'connected');
    assert.equal(await reconnect().isHidden(), true);
  });
});

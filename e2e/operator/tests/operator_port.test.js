// A gate left as installed (the package's config.yaml, with tokens added), as
// an operator opens it in Chromium: the controller's port 6000 is one that
// browsers refuse, so the live view, the API page and the wall are opened at
// the address the start-up log names on the operator port, and all of them
// work there under their security headers. Runs in a network namespace of
// its own (CTest starts it with unshare), where ports 6000 and 6080 are free
// and one network interface besides loopback carries the live view's video.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { networkInterfaces } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchBrowser, timeLimit, waitFor, withProgram } from './program.js';

const installed = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../config.example.yaml'), 'utf8');
const apiToken = 'installed-api-3f9c2a7d41e8b6';
const viewerToken = 'installed-view-8e1b7c4a92d05f';

test('installed config: live view, API page and wall all work at the address the log names', async () => {
  const configText = `${installed}\napi_token: "${apiToken}"\nviewer_token: "${viewerToken}"\n`;
  // Node's fetch refuses port 6000 as browsers do: the start is awaited on
  // the operator port, and the controller's port is read with curl.
  await withProgram({ configText, url: 'http://127.0.0.1:6080' }, async (program) => {
    const named = await waitFor('the live view address in the log', () =>
      program.log.map((line) => /Operator port on 0\.0\.0\.0:6080: live view at (http:\/\/\S+\/viewer)$/.exec(line)?.[1]).find(Boolean));
    // The machine's own address, not loopback, for browsers on other machines.
    const own = Object.values(networkInterfaces()).flat().filter((a) => a.family === 'IPv4' && !a.internal).map((a) => a.address);
    const origin = new URL(named).origin;
    assert.deepEqual([origin], own.map((address) => `http://${address}:6080`));
    // A gate as installed starts, and serves all that follows, without a
    // line that reads like a fault; lines come from threads of their own, so
    // the log is read again at the end. Every display logs a viewer that
    // leaves with the same "Warning" line: the live view below leaves.
    const viewerLeft = /Warning RTCP Read Error: peer connection closed$/;
    const faults = () => program.log.filter((line) => /warn|error|fail/i.test(line) && !viewerLeft.test(line));
    assert.deepEqual(faults(), []);

    // The controller's port stays as it was: its document still names it.
    const controllers = JSON.parse(execFileSync('curl', ['-sS', 'http://127.0.0.1:6000/swagger/doc.json'], { encoding: 'utf8' }));
    assert.equal(controllers.host, 'localhost:6000');
    const operators = await (await fetch(`${origin}/swagger/doc.json`)).json();
    assert.equal(operators.host, new URL(origin).host);

    const browser = await launchBrowser();
    const blocked = [];
    browser.page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) blocked.push(message.text());
    });
    try {
      const { page } = browser;
      // Why the operator port exists: the browser refuses the controller's.
      const probe = await page.context().newPage();
      await assert.rejects(probe.goto('http://127.0.0.1:6000/viewer'), /ERR_UNSAFE_PORT/);
      await probe.close();

      await page.goto(named);
      await waitFor('the token question', () => page.locator('#problem').isVisible());
      await page.locator('input[name="token"]').fill(viewerToken);
      await page.getByRole('button', { name: 'Watch' }).click();
      const frames = () => page.evaluate(() => document.getElementById('screen').getVideoPlaybackQuality().totalVideoFrames);
      await waitFor('frames of the screen', async () => (await frames()) > 5, 30000);
      assert.equal(await page.locator('#status').textContent(), 'connected');

      await page.goto(`${origin}/swagger`);
      await page.locator('.opblock').first().waitFor({ timeout: timeLimit(20000) });
      const operations = Object.values(operators.paths).flatMap((path) => Object.keys(path)).length;
      assert.equal(await page.locator('.opblock').count(), operations);
      const readConfig = page.locator('.opblock-get', { has: page.locator('[data-path="/config"]') });
      await readConfig.locator('.opblock-summary').click();
      await readConfig.getByRole('button', { name: 'Try it out' }).click();
      await page.locator('.auth-wrapper .authorize').click();
      await page.locator('.modal-ux input[type="text"]').fill(apiToken);
      await page.locator('.modal-ux').getByRole('button', { name: 'Apply credentials' }).click();
      await page.locator('.modal-ux button.btn-done').click();
      await readConfig.getByRole('button', { name: 'Execute' }).click();
      const status = readConfig.locator('.live-responses-table .response .response-col_status');
      await status.waitFor({ timeout: timeLimit(10000) });
      assert.equal((await status.textContent()).trim(), '200');

      await page.goto(`${origin}/wall`);
      const tile = page.locator(`.tile[data-gate="${new URL(origin).host}"]`);
      await tile.waitFor();
      await page.locator('input[name=token]').fill(viewerToken);
      await page.locator('button[type=submit]').click();
      await waitFor('the tile\'s picture', () => tile.locator('img').evaluate((img) => img.complete && img.naturalWidth > 0), 30000);

      assert.deepEqual(blocked, [], 'nothing the pages need is blocked by their policy');
      const failed = browser.requests.filter(({ failed, url }) => failed && !url.includes(':6000/'));
      assert.deepEqual(failed, []);
    } finally {
      await browser.quit();
    }
    assert.deepEqual(faults(), []);
  });
});

// The API page at /swagger on a network without internet: Swagger UI comes
// from the program itself, lists every route of the API description, and
// "Try it out" reaches the program. Run it where no route leaves the machine
// (CTest runs it in a network namespace of its own with loopback only).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { launchBrowser, timeLimit, withProgram } from './program.js';

// Default routes of the namespace the test runs in, IPv4 and IPv6.
function defaultRoutes() {
  const v4 = readFileSync('/proc/net/route', 'utf8').split('\n').slice(1)
    .filter((line) => line.split(/\s+/)[1] === '00000000');
  const v6Table = '/proc/net/ipv6_route';
  const v6 = (existsSync(v6Table) ? readFileSync(v6Table, 'utf8') : '').split('\n')
    .filter((line) => line.startsWith('00000000000000000000000000000000 00') && !line.endsWith(' lo'));
  return [...v4, ...v6];
}

test('the API page works offline: every route listed, "Try it out" on /health gets the reply', async () => {
  assert.deepEqual(defaultRoutes(), [], 'this test needs a network with no route off the machine');
  await withProgram({ capture: false }, async (program) => {
    const description = await (await fetch(`${program.url}/swagger/doc.json`)).json();
    const routes = Object.entries(description.paths)
      .flatMap(([path, operations]) => Object.keys(operations).map((method) => `${method.toUpperCase()} ${path}`))
      .sort();

    const browser = await launchBrowser();
    try {
      const { page } = browser;
      await page.goto(`${program.url}/swagger`);
      await page.locator('.opblock').first().waitFor({ timeout: timeLimit(20000) });
      const listed = await page.locator('.opblock-summary').evaluateAll((summaries) =>
        summaries.map((summary) => {
          const method = summary.querySelector('.opblock-summary-method').textContent.trim();
          const path = summary.querySelector('.opblock-summary-path').dataset.path;
          return `${method} ${path}`;
        }),
      );
      assert.deepEqual(listed.sort(), routes);

      const health = page.locator('.opblock-get', { has: page.locator('[data-path="/health"]') });
      await health.locator('.opblock-summary').click();
      await health.getByRole('button', { name: 'Try it out' }).click();
      await health.getByRole('button', { name: 'Execute' }).click();
      const reply = health.locator('.live-responses-table .response');
      await reply.waitFor({ timeout: timeLimit(10000) });
      assert.equal((await reply.locator('.response-col_status').textContent()).trim(), '200');
      assert.deepEqual(JSON.parse(await reply.locator('.response-col_description pre').first().textContent()), {
        message: 'API server is running',
      });

      const offMachine = browser.requests.filter(({ url }) => !url.startsWith(`${program.url}/`));
      assert.deepEqual(offMachine, [], 'the page loads nothing from elsewhere');
      const failed = browser.requests.filter(({ failed }) => failed);
      assert.deepEqual(failed, [], 'every file of the page loads');
    } finally {
      await browser.quit();
    }
  });
});

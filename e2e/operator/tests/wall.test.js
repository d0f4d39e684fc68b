// The wall at /wall, in Chromium, watching three real displays on 127.0.0.x:
// each tile shows its display's picture, screen, lamps and uptime, and turns
// red with the reason when the display stops answering, hangs, reloads its
// page or hears nothing from its controller. A display that hangs is never
// asked twice at once.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { launchBrowser, sleep, startProgram, waitFor } from './program.js';

let browser;
const displays = [];
before(async () => {
  browser = await launchBrowser();
  // One after the other: each takes the first free X display number.
  for (const host of ['127.0.0.2', '127.0.0.3', '127.0.0.4']) {
    displays.push(await startProgram({ capture: false, config: { host } }));
  }
});
after(async () => {
  for (const display of displays) await display.stop().catch(() => {});
  await browser?.quit();
});

const gateOf = (display) => new URL(display.url).host;
// A time as the wall writes it (wall.js's duration): a run may take longer
// than a minute before a tile is read.
const aDuration = String.raw`\d+ (?:s|min|h \d+ min|d \d+ h)`;

function post(display, path, body, type = 'application/json') {
  return fetch(display.url + path, { method: 'POST', headers: { 'Content-Type': type }, body }).then((r) => {
    assert.equal(r.status, 200, `${path} on ${display.url}`);
  });
}

// What a tile shows, as an operator reads it.
function tile(display) {
  return browser.page.evaluate((gate) => {
    const element = document.querySelector(`.tile[data-gate="${gate}"]`);
    if (!element) return null;
    const img = element.querySelector('img');
    return {
      state: element.dataset.state,
      reasons: element.querySelector('.reasons').textContent,
      screen: element.querySelector('.screen').textContent,
      uptime: element.querySelector('.uptime').textContent,
      lamps: Object.fromEntries([...element.querySelectorAll('.lamp')].map((l) => [l.textContent, l.dataset.lit])),
      pictureWidth: img.complete ? img.naturalWidth : 0,
      href: element.href,
    };
  }, gateOf(display));
}

function webProcesses(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {}
  }
  const found = [];
  const pending = [pid];
  while (pending.length) {
    const next = pending.pop();
    for (const child of children.get(next) ?? []) {
      pending.push(child);
      if (readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')) found.push(child);
    }
  }
  return found;
}

test('three displays on the wall: pictures, lamps, and a red frame with the reason', async () => {
  const [a, b, c] = displays;
  const { page } = browser;
  // Requests in flight per display, and the most ever at once; every request
  // to a display, and those that have ended.
  const inFlight = new Map();
  const most = new Map();
  const asked = [];
  const ended = new Set();
  const track = (request, step) => {
    const { host, pathname } = new URL(request.url());
    if (pathname !== '/metrics' && pathname !== '/screenshot') return;
    inFlight.set(host, (inFlight.get(host) ?? 0) + step);
    most.set(host, Math.max(most.get(host) ?? 0, inFlight.get(host)));
    if (step > 0) asked.push(request);
    else ended.add(request);
  };
  const askedOf = (display) => asked.filter((request) => new URL(request.url()).host === gateOf(display));
  page.on('request', (r) => track(r, +1));
  page.on('requestfinished', (r) => track(r, -1));
  page.on('requestfailed', (r) => track(r, -1));

  // The controllers of a and b speak every second; c's says nothing.
  let speaking = true;
  const controllers = (async () => {
    while (speaking) {
      for (const display of [a, b]) {
        await post(display, '/indicator', 'loop_1=true&network=true', 'application/x-www-form-urlencoded').catch(() => {});
      }
      await sleep(1000);
    }
  })();
  try {
    await post(a, '/standby', '{}');
    await post(b, '/wait', JSON.stringify({ message: 'Mohon Tunggu' }));

    await page.goto(`${a.url}/wall?gates=${[a, b, c].map(gateOf).join(',')}`);
    // Their pages may take a while to start on a busy machine ("no picture"
    // until then). The Backend lamp is lit while the last lamp update is at
    // most 5 s old: a controller held up by a busy machine lets it go out,
    // so a's tile is read from a round in which it was lit.
    const first = await waitFor('a and b shown as fine, a with its Backend lamp lit', async () => {
      const [shownA, shownB] = [await tile(a), await tile(b)];
      return shownA?.state === 'ok' && shownA.lamps.Backend === 'true' && shownB?.state === 'ok' && shownA;
    }, 60000).catch(async (error) => assert.fail(`${error.message}: ${JSON.stringify([await tile(a), await tile(b)])}`));
    assert.equal(first.screen, 'standby');
    assert.match(first.uptime, new RegExp(`^up ${aDuration}$`));
    assert.equal(first.lamps.Loop1, 'true');
    assert.equal(first.lamps.Network, 'true');
    assert.equal(first.lamps.Printer, 'false');
    assert.equal(first.lamps.Backend, 'true');
    assert.equal(first.href, `${a.url}/viewer`);
    await waitFor('a picture on a\'s tile', async () => (await tile(a)).pictureWidth > 0);
    assert.equal((await tile(b)).screen, 'wait');

    // c: up, but its controller has never said anything; lamps unknown.
    const silentOnly = new RegExp(`^no command from the controller since the start, ${aDuration} ago$`);
    await waitFor('c flagged for its silent controller', async () => silentOnly.test((await tile(c)).reasons), 40000);
    const silent = await tile(c);
    assert.equal(silent.state, 'alert');
    assert.equal(silent.lamps.Loop1, 'unknown');
    assert.equal(silent.lamps.Backend, 'false');
    assert.equal(silent.screen, 'home');

    // b stops: its tile says it does not answer, and keeps its last picture.
    await b.stop();
    await waitFor('b shown as down', async () => (await tile(b)).state === 'down');
    assert.match((await tile(b)).reasons, /^does not answer; last answer at \d\d:\d\d:\d\d$/);

    // a's page is lost and reloaded: flagged for ten minutes.
    for (const pid of webProcesses(a.pid)) process.kill(pid, 'SIGKILL');
    await waitFor('a flagged for its reloaded page', async () => new RegExp(`page reloaded ${aDuration} ago`).test((await tile(a)).reasons));
    assert.equal((await tile(a)).state, 'alert');

    // c hangs: asked once, given up on after the time limit, asked again and
    // given up on again, never asked twice at once.
    process.kill(c.pid, 'SIGSTOP');
    try {
      await waitFor('c shown as not answering in time', async () => (await tile(c)).state === 'down', 30000);
      assert.match((await tile(c)).reasons, /^no answer within 4 s; last answer at /);
      const hung = new Set(askedOf(c));
      await waitFor('c asked again and given up on again', () => askedOf(c).some((r) => !hung.has(r) && ended.has(r)), 30000);
      assert.match((await tile(c)).reasons, /^no answer within 4 s; last answer at /);
    } finally {
      process.kill(c.pid, 'SIGCONT');
    }
    for (const display of [a, b, c]) assert.equal(most.get(gateOf(display)), 1, `requests at once to ${display.url}`);
    assert.match(await page.locator('#summary').textContent(), /^3 displays, 3 needing attention$/);

    // A click opens the display's live view.
    const [viewer] = await Promise.all([page.context().waitForEvent('page'), page.locator(`.tile[data-gate="${gateOf(a)}"]`).click()]);
    await viewer.waitForLoadState('domcontentloaded');
    assert.equal(viewer.url(), `${a.url}/viewer`);
    await viewer.close();
  } finally {
    speaking = false;
    await controllers;
  }
});

test('the operator\'s list is kept in the browser; what is not an address is refused', async () => {
  const [a, , c] = displays;
  const { page } = browser;
  await page.goto(`${a.url}/wall`);
  await page.locator('input[name=gates]').fill(`${gateOf(c)}  ${gateOf(a)}, http://x/y, ${gateOf(c)}`);
  await page.locator('button[type=submit]').click();
  assert.equal(await page.locator('#refused').textContent(), 'Not a gate address (host:port): http://x/y');
  await page.reload();
  const gates = await page.locator('.tile').evaluateAll((tiles) => tiles.map((t) => t.dataset.gate));
  assert.deepEqual(gates, [gateOf(c), gateOf(a)]);
  // A list in the address wins over the kept one, without replacing it.
  await page.goto(`${a.url}/wall?gates=${gateOf(a)}`);
  assert.deepEqual(await page.locator('.tile').evaluateAll((t) => t.map((e) => e.dataset.gate)), [gateOf(a)]);
  await page.goto(`${a.url}/wall`);
  assert.equal(await page.locator('.tile').count(), 2);
});

test('displays with tokens: the wall says it needs one, and shows them once the viewer token is in', async () => {
  const viewerToken = 'wall-viewer-7c1d9e0b44f2';
  const secured = await startProgram({
    capture: false,
    config: { host: '127.0.0.5', api_token: 'wall-api-52a8e6c1f93d', viewer_token: viewerToken },
  });
  try {
    const { page } = browser;
    const gate = gateOf(secured);
    await page.goto(`${secured.url}/wall?gates=${gate}`);
    await waitFor('the tile asking for a token', async () => (await tile(secured))?.state === 'down', 30000);
    assert.equal((await tile(secured)).reasons, 'needs a viewer token: enter it above (HTTP 401)');
    await page.locator('input[name=token]').fill(viewerToken);
    await page.locator('button[type=submit]').click();
    await waitFor('the secured display\'s picture', async () => (await tile(secured)).pictureWidth > 0, 60000);
    assert.equal((await tile(secured)).screen, 'home');
    // The token lives in the open page only.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    assert.ok(!stored.includes(viewerToken), stored);
  } finally {
    await secured.stop();
  }
});

// A host that a link puts on the wall: it answers like a display, records
// every request, and its "screenshot" is an HTML page with a script.
async function startFakeGate(host) {
  const requests = [];
  const server = createServer((request, reply) => {
    requests.push({ method: request.method, path: request.url, authorization: request.headers.authorization ?? null });
    const cors = { 'Access-Control-Allow-Origin': '*' };
    if (request.method === 'OPTIONS') {
      reply.writeHead(204, { ...cors, 'Access-Control-Allow-Headers': 'Authorization', 'Access-Control-Allow-Methods': 'GET' });
    } else if (request.url.startsWith('/metrics')) {
      reply.writeHead(200, { ...cors, 'Content-Type': 'text/plain' });
      reply.write('kestrova_uptime_seconds 5\n');
    } else {
      reply.writeHead(200, { ...cors, 'Content-Type': 'text/html' });
      reply.write('<script>document.title = "ran as a document"</script>');
    }
    reply.end();
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  // The wall keeps its connection open, asking every few seconds: closing
  // ends it rather than waiting for a pause long enough to time it out.
  const close = () =>
    new Promise((r) => {
      server.close(r);
      server.closeAllConnections();
    });
  return { gate: `${host}:${server.address().port}`, requests, close };
}

test('a gate from a link gets no token until the operator confirms it, and its picture is only ever a picture', async () => {
  const viewerToken = 'wall-viewer-token-5b0e2d7a';
  const secured = await startProgram({
    capture: false,
    config: { host: '127.0.0.6', api_token: 'wall-api-token-9c4f1e3b', viewer_token: viewerToken },
  });
  const fake = await startFakeGate('127.0.0.9');
  try {
    const { page } = browser;
    const fakeTile = page.locator(`.tile[data-gate="${fake.gate}"]`);
    await page.goto(`${secured.url}/wall?gates=${gateOf(secured)},${fake.gate}`);
    assert.equal(await fakeTile.getAttribute('data-linked'), 'true');
    assert.match(await fakeTile.locator('.linked').textContent(), /^From a link/);
    // The link's own gate is the display serving the wall: the operator's.
    assert.equal(await page.locator(`.tile[data-gate="${gateOf(secured)}"]`).getAttribute('data-linked'), null);

    await page.locator('input[name=token]').fill(viewerToken);
    await page.locator('button[type=submit]').click();
    await waitFor('the secured display\'s picture', async () => (await tile(secured)).pictureWidth > 0, 60000);
    const asked = fake.requests.length;
    await waitFor('two more rounds at the linked gate', async () => fake.requests.filter((r) => r.path.startsWith('/metrics')).length >= 2 && fake.requests.length > asked, 20000);
    assert.deepEqual(fake.requests.filter((r) => r.authorization !== null || r.method === 'OPTIONS'), [], 'no token, not even a preflight');
    assert.ok(!(await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes(fake.gate), 'the linked gate is not kept');
    const reasons = await fakeTile.locator('.reasons').textContent();
    assert.match(reasons, /no picture: the display sent text\/html, not a JPEG/);
    assert.equal(await fakeTile.locator('img').getAttribute('src'), null);

    await fakeTile.locator('button.confirm').click();
    assert.equal(await fakeTile.getAttribute('data-linked'), null);
    await page.locator('input[name=token]').fill(viewerToken);
    await page.locator('button[type=submit]').click();
    await waitFor('the token at the confirmed gate', () => fake.requests.some((r) => r.authorization === `Bearer ${viewerToken}`), 20000);
    // Looked at once the wall has gone on working: a page the click opened is there by then.
    assert.equal(page.context().pages().length, 1, 'confirming does not open the tile\'s link');
    assert.ok((await page.evaluate(() => JSON.stringify({ ...localStorage }))).includes(fake.gate), 'a confirmed gate is kept');
  } finally {
    await fake.close();
    await secured.stop();
  }
});

// A gate secured with tokens and HTTPS, opened by an operator in Chromium:
// the live view asks for a token and, given the viewer token, shows the
// screen; the API page's "Authorize" takes the token.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freePort, launchBrowser, timeLimit, waitFor, withProgram } from './program.js';

const apiToken = 'api-Zr81kQw0Pt5sLm3Vn6Xc';
const viewerToken = 'view-Hq42bNe7Yj9dRt0Fk5Ua';

// A certificate for 127.0.0.1 and its key, made by openssl.
let tls;
before(() => {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-tls-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  chmodSync(key, 0o600);
  const pem = readFileSync(cert, 'utf8');
  const spki = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  tls = { dir, cert, key, pem, spki: createHash('sha256').update(spki).digest('base64') };
});
after(() => {
  if (tls) rmSync(tls.dir, { recursive: true, force: true });
});

function securedProgram(body) {
  return withProgram({
    config: { api_token: apiToken, viewer_token: viewerToken, tls_cert: tls.cert, tls_key: tls.key },
    ca: tls.pem,
  }, body);
}

// curl's exit status and output; `args` after the common options.
function curl(...args) {
  try {
    return { status: 0, out: execFileSync('curl', ['-sS', '--max-time', '10', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }) };
  } catch (error) {
    return { status: error.status, out: `${error.stdout}${error.stderr}` };
  }
}

test('curl: HTTPS with --cacert and the token; the same port in plain HTTP gets no reply', async () => {
  await securedProgram(async (program) => {
    const health = curl('--cacert', tls.cert, `${program.url}/health`);
    assert.deepEqual(health, { status: 0, out: '{"message":"API server is running"}' });
    const metrics = curl('--cacert', tls.cert, '-H', `Authorization: Bearer ${viewerToken}`, `${program.url}/metrics`);
    assert.equal(metrics.status, 0);
    assert.match(metrics.out, /^kestrova_wrong_tokens_total 0$/m);
    const refused = curl('--cacert', tls.cert, '-w', '%{http_code}', '-o', '/dev/null', `${program.url}/metrics`);
    assert.deepEqual(refused, { status: 0, out: '401' });
    const description = JSON.parse(curl('--cacert', tls.cert, `${program.url}/swagger/doc.json`).out);
    assert.deepEqual(description.schemes, ['https']);

    const plain = curl(program.url.replace('https:', 'http:') + '/health');
    assert.notEqual(plain.status, 0, 'plain HTTP must get no reply');
    assert.doesNotMatch(plain.out, /API server is running/);
  });
});

test('over HTTPS the live view asks for a token, then shows the screen with the viewer token', async () => {
  await securedProgram(async (program) => {
    assert.match(program.url, /^https:/);
    const browser = await launchBrowser({ trustedKeys: [tls.spki] });
    try {
      const { page } = browser;
      await page.goto(`${program.url}/viewer`);
      const problem = page.locator('#problem');
      await waitFor('the token question', () => problem.isVisible());
      assert.match(await problem.textContent(), /^The display needs a token to show its screen/);

      await page.locator('input[name="token"]').fill(viewerToken);
      await page.getByRole('button', { name: 'Watch' }).click();
      const frames = () => page.evaluate(() => document.getElementById('screen').getVideoPlaybackQuality().totalVideoFrames);
      await waitFor('frames of the screen', async () => (await frames()) > 5);
      assert.equal(await page.locator('#status').textContent(), 'connected');
      // A first picture later than the page's limit shows a message for a moment.
      await waitFor('no message beside the picture', () => problem.isHidden());
      const size = await page.evaluate(() => [document.getElementById('screen').videoWidth, document.getElementById('screen').videoHeight]);
      assert.deepEqual(size, [1368, 768]);

      const insecure = browser.requests.filter(({ url }) => url.startsWith('http:'));
      assert.deepEqual(insecure, []);
      for (const line of program.log) {
        assert.ok(!line.includes(viewerToken) && !line.includes(apiToken), `a token in the log: ${line}`);
      }
    } finally {
      await browser.quit();
    }
  });
});

test('the API page over HTTPS: "Authorize" with the token alone, then "Try it out" reads the configuration', async () => {
  await securedProgram(async (program) => {
    const browser = await launchBrowser({ trustedKeys: [tls.spki] });
    try {
      const { page } = browser;
      await page.goto(`${program.url}/swagger`);
      await page.locator('.opblock').first().waitFor({ timeout: timeLimit(20000) });
      const readConfig = page.locator('.opblock-get', { has: page.locator('[data-path="/config"]') });
      const tryIt = async () => {
        await readConfig.getByRole('button', { name: 'Execute' }).click();
        const status = readConfig.locator('.live-responses-table .response .response-col_status');
        await status.waitFor({ timeout: timeLimit(10000) });
        const text = (await status.textContent()).trim();
        await readConfig.getByRole('button', { name: 'Clear' }).click();
        return text;
      };
      await readConfig.locator('.opblock-summary').click();
      await readConfig.getByRole('button', { name: 'Try it out' }).click();
      assert.match(await tryIt(), /^401/);

      await page.locator('.auth-wrapper .authorize').click();
      await page.locator('.modal-ux input[type="text"]').fill(viewerToken);
      await page.locator('.modal-ux').getByRole('button', { name: 'Apply credentials' }).click();
      await page.locator('.modal-ux button.btn-done').click();
      assert.match(await tryIt(), /^200/);
    } finally {
      await browser.quit();
    }
  });
});

// openssl s_client offering what `args` allow; the client itself is let down
// to security level 0 where needed, so that a refusal is the display's. The
// display's certificate is an RSA one, so that suites with RSA key exchange
// (no forward secrecy) could be agreed if the display allowed them.
const handshakes = [
  { offer: 'TLS 1.0', args: ['-tls1', '-cipher', 'DEFAULT:@SECLEVEL=0'], agreed: null },
  { offer: 'TLS 1.1', args: ['-tls1_1', '-cipher', 'DEFAULT:@SECLEVEL=0'], agreed: null },
  { offer: 'AES128-SHA on TLS 1.2', args: ['-tls1_2', '-cipher', 'AES128-SHA'], agreed: null },
  { offer: 'AES128-GCM-SHA256 (no forward secrecy)', args: ['-tls1_2', '-cipher', 'AES128-GCM-SHA256'], agreed: null },
  { offer: 'ECDHE with CBC on TLS 1.2', args: ['-tls1_2', '-cipher', 'ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA'], agreed: null },
  { offer: 'ECDHE with AES-GCM on TLS 1.2', args: ['-tls1_2', '-cipher', 'ECDHE-RSA-AES128-GCM-SHA256'], agreed: /^Protocol version: TLSv1\.2\nCiphersuite: ECDHE-RSA-AES128-GCM-SHA256$/m },
  { offer: 'TLS 1.3', args: ['-tls1_3'], agreed: /^Protocol version: TLSv1\.3\nCiphersuite: TLS_(AES_(128|256)_GCM_SHA(256|384)|CHACHA20_POLY1305_SHA256)$/m },
];

test('TLS on both ports: only 1.2 and 1.3, and only forward-secret AEAD suites', async () => {
  const operatorPort = await freePort();
  const cert = join(tls.dir, 'rsa-cert.pem');
  const key = join(tls.dir, 'rsa-key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  chmodSync(key, 0o600);
  await withProgram({
    config: { api_token: apiToken, tls_cert: cert, tls_key: key, operator_port: operatorPort },
    ca: readFileSync(cert, 'utf8'),
  }, async (program) => {
    for (const port of [new URL(program.url).port, String(operatorPort)]) {
      for (const { offer, args, agreed } of handshakes) {
        const run = spawnSync('openssl', ['s_client', '-connect', `127.0.0.1:${port}`, '-brief', ...args], {
          input: '', encoding: 'utf8', timeout: 10000,
        });
        const said = `${run.stdout}${run.stderr}`;
        if (agreed) {
          assert.equal(run.status, 0, `${offer} on port ${port}:\n${said}`);
          assert.match(said, agreed, `${offer} on port ${port}`);
        } else {
          assert.notEqual(run.status, 0, `${offer} on port ${port} must be refused:\n${said}`);
          assert.doesNotMatch(said, /CONNECTION ESTABLISHED/, `${offer} on port ${port}`);
        }
      }
    }
  });
});

// Relaying through a TURN server: coturn on loopback with a long-term
// credential, and a viewer that may use relayed candidates only.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { test } from 'node:test';
import { launchViewer, waitFor, withDisplay } from './display.js';

const user = 'kestrova-operator';
const password = 'n0t:in/any+log@=';

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function startTurnServer() {
  const port = await freePort();
  const child = spawn('turnserver', [
    '-n', '--no-cli', '--no-tls', '--no-dtls', '--simple-log', '--log-file=stdout',
    '--listening-ip=127.0.0.1', '--relay-ip=127.0.0.1', `--listening-port=${port}`,
    '--min-port=49152', '--max-port=65535', '--allow-loopback-peers',
    '--lt-cred-mech', '--realm=kestrova.test', `--user=${user}:${password}`,
  ], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (chunk) => (log += chunk));
  child.stderr.on('data', (chunk) => (log += chunk));
  await waitFor('coturn listening', () => /listener opened on|Total General servers/i.test(log) || child.exitCode !== null);
  if (child.exitCode !== null) throw new Error(`coturn exited: ${log}`);
  return {
    url: `turn:127.0.0.1:${port}`,
    log: () => log,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    },
  };
}

test('a relay-only viewer receives the screen through TURN; the password is never logged', async () => {
  const turn = await startTurnServer();
  const viewer = await launchViewer();
  try {
    const config = { turn_url: turn.url, turn_username: user, turn_password: password };
    await withDisplay({ config }, async (display) => {
      const id = await viewer.watch(display, {
        iceServers: [{ urls: turn.url, username: user, credential: password }],
        relayOnly: true,
      });
      await waitFor('frames decoded through the relay', async () => (await viewer.framesDecoded(id)) > 10, 30000);

      // The pair the viewer's transport has selected, the one the frames
      // come through. Its "nominated" flag can still be unset while the
      // frames already flow on it.
      let stats;
      let pair;
      await waitFor('a selected candidate pair', async () => {
        stats = await viewer.stats(id);
        const transport = stats.find((r) => r.type === 'transport' && r.selectedCandidatePairId);
        pair = transport && stats.find((r) => r.id === transport.selectedCandidatePairId);
        return pair?.state === 'succeeded';
      });
      const local = stats.find((r) => r.id === pair.localCandidateId);
      assert.equal(local.candidateType, 'relay');
      // The display gathered its own relayed candidate with the configured credential.
      const answer = await viewer.page.evaluate((i) => window.connections[i].remoteDescription.sdp, id);
      assert.match(answer, / typ relay /);

      await viewer.close(id);
      await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
      assert.ok(!display.log.some((line) => line.includes(password)), 'the password is not in the log');
    });
  } catch (error) {
    console.error(`coturn log:\n${turn.log()}`);
    throw error;
  } finally {
    await viewer.quit();
    await turn.stop();
  }
});

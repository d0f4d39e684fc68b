// One shared capture for every viewer, with Debian's Chromium as the viewers
// and a libx264 stand-in for the capture program.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchViewer, processAlive, repoRoot, startXvfb, waitFor, withDisplay } from './display.js';

const offer = readFileSync(join(repoRoot, 'e2e/webrtc/fixtures/offer.sdp'), 'utf8');

// Runs Debian's ffmpeg with `args` as the display asked for its capture,
// swapping only what a gate has and this machine lacks: the hardware encoder
// (libx264 in its place) and display :0.0 (an Xvfb of the given size); it
// stops after `pictures`. Gives ffmpeg's output and its diagnostics.
async function runCapture(args, { size, pictures }) {
  const encoder = args.indexOf('-c:v') + 1;
  const input = args.indexOf('-i') + 1;
  assert.equal(args[encoder], 'h264_v4l2m2m', "the gate's hardware encoder is asked for");
  assert.equal(args[input], ':0.0', "the gate's screen is grabbed");
  assert.equal(args.at(-1), 'pipe:1', 'the stream is written to standard output');
  const screen = await startXvfb(size);
  try {
    const swapped = args.with(encoder, 'libx264').with(input, screen.display);
    const capture = spawn('ffmpeg', [...swapped.slice(0, -1), '-frames:v', String(pictures), 'pipe:1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const output = [];
    let diagnostics = '';
    capture.stdout.on('data', (chunk) => output.push(chunk));
    capture.stderr.on('data', (chunk) => (diagnostics += chunk));
    const status = await new Promise((resolve) => capture.on('close', resolve));
    assert.equal(status, 0, diagnostics);
    return { stream: Buffer.concat(output), diagnostics };
  } finally {
    await screen.stop();
  }
}

// The NAL unit types of an H.264 Annex-B stream, in order.
function unitTypes(stream) {
  const types = [];
  for (let at = stream.indexOf(startCode); at >= 0; at = stream.indexOf(startCode, at + 3)) {
    types.push(stream[at + 3] & 0x1f);
  }
  return types;
}
const startCode = Buffer.from([0, 0, 1]);
const [SLICE, IDR_SLICE, SPS, PPS] = [1, 5, 7, 8];

let viewer;
before(async () => {
  viewer = await launchViewer();
});
after(async () => {
  await viewer?.quit();
});

async function framesGrow(id, what, browser = viewer) {
  const start = await browser.framesDecoded(id);
  await waitFor(
    `${what}: frames decoded beyond ${start}`,
    async () => (await browser.framesDecoded(id)) > start + 5,
    20000,
  );
}

test('viewers share one capture; the second keeps decoding when the first leaves; the last stops it', async () => {
  await withDisplay({}, async (display) => {
    const first = await viewer.watch(display);
    await framesGrow(first, 'first viewer');
    await display.waitForLine('Started new stream. Viewers: 1');
    await display.waitForLine(`Using FFmpeg path: ${join(display.dir, 'ffmpeg.exe')}`);
    await display.waitForLine('FFmpeg started successfully');

    const second = await viewer.watch(display);
    await framesGrow(second, 'second viewer');
    await display.waitForLine('Reusing existing stream. Viewers: 2');
    assert.equal(display.capturePids().length, 1, 'one capture for both viewers');

    await viewer.close(first);
    await display.waitForLine('Viewer disconnected. Remaining: 1');
    await framesGrow(second, 'second viewer after the first left');
    const [capture] = display.capturePids();
    assert.ok(processAlive(capture), 'the capture runs while a viewer is left');

    await viewer.close(second);
    await display.waitForLine('Viewer disconnected. Remaining: 0');
    await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
    await waitFor('capture process killed and reaped', () => !processAlive(capture));
    // Where the kill met the reader loop decides which end line it logs.
    await waitFor('the capture routine end line', () =>
      display.messages().some((line) =>
        /^(FFmpeg stdout reached EOF|NAL error: .* \(Context likely cancelled\)|Context done, stopping reader loop)\. Total frames sent: \d+$/.test(line)));
    // Each viewer: new, connecting, connected, then a terminal state and
    // closed, the last on the streaming thread, after "No viewers left".
    await display.waitForLine('Peer Connection State has changed: closed', 2);
    assert.equal(display.count('Peer Connection State has changed: new'), 2);
    assert.equal(display.count('Peer Connection State has changed: connected'), 2);
    assert.equal(display.count('Peer Connection State has changed: closed'), 2);
    assert.equal(display.count('No viewers left. Stopping FFmpeg stream.'), 1);
  });
});

test('the capture asked of ffmpeg gives the whole screen as H.264 that viewers can join at any key frame', async () => {
  let args;
  await withDisplay({}, async (display) => {
    const id = await viewer.watch(display);
    await display.waitForLine('FFmpeg started successfully');
    args = readFileSync(join(display.dir, 'ffmpeg.args'), 'utf8').trimEnd().split('\n');
    await viewer.close(id);
    await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
  });
  const { stream, diagnostics } = await runCapture(args, { size: '320x240', pictures: 61 });

  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_streams', '-show_frames', '-of', 'json', '-'], {
    input: stream,
    encoding: 'utf8',
  });
  const { streams, frames } = JSON.parse(probe.stdout);
  const [video] = streams;
  assert.deepEqual([video.codec_name, video.width, video.height, video.pix_fmt], ['h264', 320, 240, 'yuv420p']);
  // The pace of the grab is the rate ffmpeg declares for its screen input.
  // Not the stream's own rate: a raw H.264 stream carries only what the
  // encoder was told, which is ffmpeg's guess from the first pictures' clock
  // times and comes out 15000/1001 when the machine is busy, though the grab
  // keeps 15 a second. Viewers never see that guess: the display stamps each
  // picture with the time it arrived.
  assert.match(diagnostics, /Stream #0:0: Video: rawvideo\b.*, 320x240, .*\b15 fps\b/);
  assert.equal(frames.length, 61);
  assert.deepEqual(frames.flatMap((frame, i) => (frame.key_frame ? [i] : [])), [0, 30, 60], 'a key frame every 30 pictures');
  assert.deepEqual([...new Set(frames.map((frame) => frame.pict_type))].sort(), ['I', 'P'], 'no B-frames');

  // Annex-B from the first byte, and the parameter sets again before every
  // key frame, so a viewer that joins late can decode from there.
  assert.ok([startCode, Buffer.from([0, 0, 0, 1])].some((code) => stream.subarray(0, code.length).equals(code)));
  let parameterSets = new Set();
  unitTypes(stream).forEach((type, i, types) => {
    if (type === IDR_SLICE && types[i - 1] !== IDR_SLICE) {
      assert.ok(parameterSets.has(SPS) && parameterSets.has(PPS), `parameter sets before the key frame at unit ${i}`);
    }
    if (type === SLICE || type === IDR_SLICE) parameterSets = new Set();
    else parameterSets.add(type);
  });
  // The rate control and threads the encoder was given, as libx264 writes
  // its settings into the stream.
  const settings = Object.fromEntries(
    /options: ([^\0]*)/.exec(stream.toString('latin1'))[1].split(' ').map((option) => option.split('=')),
  );
  assert.deepEqual(
    [settings.bitrate, settings.vbv_maxrate, settings.vbv_bufsize, settings.threads],
    ['1000', '1000', '2000', '4'],
  );
  // No progress lines, only ffmpeg's closing report.
  assert.ok((diagnostics.match(/frame=/g) ?? []).length <= 1, diagnostics);
});

test('the viewer receives one stream with the fixed id holding one track, named "video" in the answer', async () => {
  await withDisplay({}, async (display) => {
    const { events, answer } = await viewer.page.evaluate(async (url) => {
      const pc = new RTCPeerConnection();
      const events = [];
      pc.addEventListener('track', (event) => {
        events.push(event.streams.map((stream) => ({
          id: stream.id,
          tracks: stream.getTracks().map((track) => track.kind),
          holdsEventTrack: stream.getTracks().includes(event.track),
        })));
      });
      pc.addTransceiver('video', { direction: 'recvonly' });
      await pc.setLocalDescription(await pc.createOffer());
      await new Promise((resolve) => {
        const check = () => pc.iceGatheringState === 'complete' && resolve();
        pc.addEventListener('icegatheringstatechange', check);
        check();
      });
      const reply = await fetch(new URL('/signaling', url), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ sdp: btoa(pc.localDescription.sdp) }),
      });
      await pc.setRemoteDescription({ type: 'answer', sdp: atob(await reply.json()) });
      (window.connections ??= []).push(pc);
      return { events, answer: pc.remoteDescription.sdp };
    }, display.url);
    assert.deepEqual(events, [[{ id: 'kestrova', tracks: ['video'], holdsEventTrack: true }]]);
    // Browsers name a received track themselves; the sender's name for it is
    // the second word of its "msid" lines.
    const msids = answer.split('\r\n').filter((line) => / ?msid:/.test(line) && !line.startsWith('a=msid-semantic'));
    assert.ok(msids.length >= 2, answer);
    for (const line of msids) assert.match(line, /^a=(msid:|ssrc:\d+ msid:)kestrova video$/);
    await viewer.page.evaluate(() => window.connections.pop().close());
    await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
  });
});

test('a capture that ended by itself is reused until the last viewer leaves, then started anew', async () => {
  await withDisplay({ env: { CAPTURE_MODE: 'garbage' } }, async (display) => {
    const first = await viewer.watch(display);
    await display.waitForLine(
      'NAL error: data is not a H264 bitstream (Context likely cancelled). Total frames sent: 0',
    );
    const second = await viewer.watch(display);
    await display.waitForLine('Reusing existing stream. Viewers: 2');
    await waitFor('both viewers connected', async () =>
      (await viewer.connectionState(first)) === 'connected' && (await viewer.connectionState(second)) === 'connected');
    assert.equal(display.capturePids().length, 1, 'a stalled capture is not restarted');
    assert.equal(await viewer.framesDecoded(second), 0);

    await viewer.close(first);
    await viewer.close(second);
    await display.waitForLine('No viewers left. Stopping FFmpeg stream.');

    const third = await viewer.watch(display);
    await display.waitForLine('Started new stream. Viewers: 1', 2);
    await waitFor('third viewer connected', async () => (await viewer.connectionState(third)) === 'connected');
    await waitFor('a second capture', () => display.capturePids().length === 2);
    await viewer.close(third);
    await display.waitForLine('No viewers left. Stopping FFmpeg stream.', 2);
  });
});

test('without a capture program viewers still connect and are counted', async () => {
  await withDisplay({ capture: false }, async (display) => {
    const id = await viewer.watch(display);
    await display.waitForLine('Using FFmpeg path: ffmpeg');
    await display.waitForLine(
      'FFmpeg start error: exec: "ffmpeg": No such file or directory (Ensure ffmpeg is in PATH)',
    );
    await waitFor('connected', async () => (await viewer.connectionState(id)) === 'connected');
    await viewer.close(id);
    await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
  });
});

test('a viewer that vanishes is dropped for its silence, one that closes on its close; the others keep streaming', async () => {
  const other = await launchViewer();
  try {
    await withDisplay({}, async (display) => {
      const stays = await viewer.watch(display);
      const vanishes = await other.watch(display);
      await framesGrow(vanishes, 'the viewer that will vanish', other);
      // No goodbye reaches the display: only its silence tells.
      await other.crash();
      await display.waitForLine('Viewer disconnected. Remaining: 1', 1, 30000);
      await framesGrow(stays, 'the viewer that stayed');

      const leaves = await viewer.watch(display);
      await waitFor('connected', async () => (await viewer.connectionState(leaves)) === 'connected');
      await viewer.close(leaves);
      await display.waitForLine('Viewer disconnected. Remaining: 1', 2);
      await viewer.close(stays);
      await display.waitForLine('No viewers left. Stopping FFmpeg stream.');

      // Why each went, as the display saw it: the first connection to end
      // wins, so a viewer let go on its close was not let go for a silence
      // (how long each took: bench/webrtc, "Viewers that go").
      const drops = await waitFor('the reasons for all three', () => display.drops().length >= 3 && display.drops());
      assert.deepEqual(
        drops.map(({ state, why }) => `${state}: ${why.replace(/\d+/, 'N')}`),
        [
          'disconnected: no receiver report for N ms',
          'disconnected: the viewer closed its DTLS session',
          'disconnected: the viewer closed its DTLS session',
        ],
      );
      assert.equal(new Set(drops.map((drop) => drop.connection)).size, 3, 'three connections');
    });
  } finally {
    await other.quit();
  }
});

// The RTP time from `from` to `to` (90 kHz, wrapping at 2^32), in seconds.
const rtpSeconds = (from, to) => ((to - from) >>> 0) / 90000;

test('a live viewer is never dropped while every core is busy', async () => {
  await withDisplay({}, async (display) => {
    const id = await viewer.watch(display);
    await framesGrow(id, 'the viewer');
    // Twice as many spinning processes as cores, until the viewer has played
    // pictures the display stamped 14 s apart on its own clock: four times
    // the 3.5 s of silence after which the display lets a viewer go, which
    // a display that stalled for a while does not fake.
    const hogs = Array.from({ length: 2 * cpus().length }, () =>
      spawn(process.execPath, ['-e', 'for (;;);'], { stdio: 'ignore' }));
    try {
      const start = await viewer.playedRtpTime(id);
      await waitFor('14 s of the stream played under load', async () => {
        assert.deepEqual(display.drops(), [], 'let go under load');
        return rtpSeconds(start, await viewer.playedRtpTime(id)) >= 14;
      }, 60000);
    } finally {
      await Promise.all(hogs.map((hog) => {
        const exited = new Promise((resolve) => hog.on('exit', resolve));
        hog.kill();
        return exited;
      }));
    }
    assert.deepEqual(display.drops(), []);
    assert.equal(display.count('Viewer disconnected. Remaining: 0'), 0, display.messages().join('\n'));
    assert.equal(await viewer.connectionState(id), 'connected');
    await framesGrow(id, 'the viewer after the load');
    await viewer.close(id);
    await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
  });
});

test('beyond max_viewers an offer gets 503 saying why; the viewers watching keep streaming', async () => {
  await withDisplay({ config: { max_viewers: 2 } }, async (display) => {
    const first = await viewer.watch(display);
    const second = await viewer.watch(display);
    await display.waitForLine('Reusing existing stream. Viewers: 2');
    const refused = await viewer.page.evaluate(async (url) => {
      const video = document.createElement('video');
      try {
        await window.KestrovaViewer.watchDisplay(url, video);
        return null;
      } catch (error) {
        return error.message;
      }
    }, display.url);
    assert.equal(refused, 'too many viewers: 2 watch already, max_viewers is 2; try again later');
    const reply = await fetch(`${display.url}/signaling`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ sdp: Buffer.from(offer).toString('base64') }),
    });
    assert.equal(reply.status, 503);
    assert.deepEqual(await reply.json(), { error: refused });
    await display.waitForLine(`WebRTC start error: ${refused}`, 2);
    await framesGrow(first, 'the first viewer');
    await framesGrow(second, 'the second viewer');

    // A place that frees up is taken by the next viewer.
    await viewer.close(first);
    await display.waitForLine('Viewer disconnected. Remaining: 1');
    const third = await viewer.watch(display);
    await framesGrow(third, 'the viewer admitted later');
    assert.equal(display.count('Started new stream. Viewers: 1'), 1);
    await viewer.close(second);
    await viewer.close(third);
    await display.waitForLine('No viewers left. Stopping FFmpeg stream.');
  });
});

test('viewers that come and go leave no threads behind', async () => {
  await withDisplay({}, async (display) => {
    const threads = () =>
      readdirSync(`/proc/${display.pid}/task`).flatMap((task) => {
        try {
          return [readFileSync(`/proc/${display.pid}/task/${task}/comm`, 'utf8').trim()];
        } catch {
          return []; // ended while listed
        }
      });
    // webrtcbin runs two threads of its own per connection, named after it
    // ("webrtcbin3:pc", "webrtcbin3:ice"), that end only once the connection
    // is let go and freed.
    const connectionThreads = () => threads().filter((name) => /^webrtcbin\d+:/.test(name)).sort().join(' ');
    const stays = await viewer.watch(display);
    await framesGrow(stays, 'the viewer that stays');
    const own = connectionThreads();
    assert.equal(own.split(' ').length, 2, `the staying connection's threads: ${own}`);
    const withOne = threads().length;
    for (let round = 1; round <= 7; round++) {
      const id = await viewer.watch(display);
      await waitFor('connected', async () => (await viewer.connectionState(id)) === 'connected');
      await viewer.close(id);
      await display.waitForLine('Viewer disconnected. Remaining: 1', round);
    }
    await waitFor('the closed connections\' threads to end', () => connectionThreads() === own).catch(() => {});
    assert.equal(connectionThreads(), own, 'threads of closed connections are still running');
    // Their streaming tasks ran on GLib's shared thread pool, which keeps at
    // most 2 idle threads (g_thread_pool_get_max_unused_threads) and ends
    // the others; one thread more per viewer that came and went is a leak.
    const settled = () => threads().length - withOne <= 2;
    await waitFor('the idle pool threads beyond two to end', settled).catch(() => {});
    assert.ok(settled(), `threads went from ${withOne} to ${threads().length}: ${threads().sort().join(' ')}`);
    await framesGrow(stays, 'the viewer that stays');
  });
});

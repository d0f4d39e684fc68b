// The replies of POST /signaling: where the offer is read from, and every
// way it is refused.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { repoRoot, waitFor, withDisplay } from './display.js';

const offer = readFileSync(join(repoRoot, 'e2e/webrtc/fixtures/offer.sdp'), 'utf8');
const offerBase64 = Buffer.from(offer).toString('base64');
const json = (value) => ({ 'Content-Type': 'application/json', body: JSON.stringify(value) });
const form = (text) => ({ 'Content-Type': 'application/x-www-form-urlencoded', body: text });

async function post(display, { query = '', 'Content-Type': type, body } = {}) {
  const headers = type ? { 'Content-Type': type } : {};
  const reply = await fetch(`${display.url}/signaling${query}`, { method: 'POST', headers, body });
  return { status: reply.status, body: await reply.json() };
}

// Each refused request: its reply, and the line logged before it (if any).
const refusals = [
  { name: 'no form field, no body', request: {}, status: 400, error: 'Unprocessable Entity', logged: 'Error parsing signaling data: ' },
  { name: 'a content type outside the list', request: { 'Content-Type': 'text/plain', body: 'sdp' }, status: 400, error: 'Unprocessable Entity', logged: 'Error parsing signaling data: ' },
  { name: 'JSON without sdp', request: json({ type: 'offer' }), status: 400, error: 'sdp is required' },
  { name: 'JSON with an empty sdp', request: json({ sdp: '' }), status: 400, error: 'sdp is required' },
  { name: 'a form with an empty sdp', request: form('sdp='), status: 400, error: 'sdp is required' },
  { name: 'malformed JSON', request: { 'Content-Type': 'application/json', body: '{"sdp":' }, status: 400, logged: 'Error parsing signaling data: ' },
  { name: 'an empty body declared as JSON', request: { 'Content-Type': 'application/json; charset=utf-8', body: '' }, status: 400, logged: 'Error parsing signaling data: ' },
  { name: 'sdp that is not base64', request: json({ sdp: 'abc$def' }), status: 500, error: 'illegal base64 data at input byte 3', logged: 'WebRTC start error: ' },
  { name: 'wrong padding', request: json({ sdp: 'ab=c' }), status: 500, error: 'illegal base64 data at input byte 2', logged: 'WebRTC start error: ' },
  { name: 'an unescaped "+" in the query arrives as a space', request: { query: '?sdp=ab+c' }, status: 500, error: 'illegal base64 data at input byte 2', logged: 'WebRTC start error: ' },
  { name: 'the query string wins over the body', request: { query: '?sdp=!!', ...json({ sdp: offerBase64 }) }, status: 500, error: 'illegal base64 data at input byte 0', logged: 'WebRTC start error: ' },
  { name: 'an empty query field falls through to the body', request: { query: '?sdp=', ...json({ sdp: 'abc$' }) }, status: 500, error: 'illegal base64 data at input byte 3', logged: 'WebRTC start error: ' },
  { name: 'a multipart form field', request: { body: (() => { const f = new FormData(); f.append('sdp', '#'); return f; })() }, status: 500, error: 'illegal base64 data at input byte 0', logged: 'WebRTC start error: ' },
];

test('refused offers: status, error text and log line', async () => {
  await withDisplay({ capture: false }, async (display) => {
    const errors = [];
    for (const { name, request, status, error } of refusals) {
      const reply = await post(display, request);
      assert.equal(reply.status, status, name);
      assert.equal(typeof reply.body.error, 'string', name);
      assert.notEqual(reply.body.error, '', name);
      if (error) assert.equal(reply.body.error, error, name);
      errors.push(reply.body.error);
    }
    // The log comes through a pipe: wait for the last request's lines.
    const entry = 'API: Received signaling event';
    await display.waitForLine(entry, refusals.length);
    await display.waitForLine(`WebRTC start error: ${errors.at(-1)}`);
    const requests = [];
    for (const line of display.messages()) {
      if (line === entry) requests.push([]);
      else if (requests.length) requests.at(-1).push(line);
    }
    refusals.forEach(({ name, logged }, i) => {
      assert.deepEqual(requests[i], logged ? [logged + errors[i]] : [], name);
    });
    assert.equal(await display.metric('kestrova_viewers_total'), 0, 'no viewer was counted');
  });
});

test('base64 of something that is no offer: 500 with the stack\'s text, the viewer counted and uncounted', async () => {
  await withDisplay({ capture: false }, async (display) => {
    const reply = await post(display, json({ sdp: Buffer.from('hello').toString('base64') }));
    assert.equal(reply.status, 500);
    assert.match(reply.body.error, /^webrtc: /);
    await display.waitForLine(`WebRTC start error: ${reply.body.error}`);
    assert.equal(await display.metric('kestrova_viewers_total'), 1);
    await display.waitForMetric('kestrova_viewers', 0);
  });
});

test('an answer is a JSON string of base64 SDP, whatever the type says and however the base64 is wrapped; unused, it fails after 15 s', async () => {
  await withDisplay({ capture: false }, async (display) => {
    const wrapped = offerBase64.replace(/.{76}/g, '$&\r\n');
    for (const request of [json({ sdp: offerBase64, type: 'answer' }), json({ sdp: wrapped }), form(`sdp=${encodeURIComponent(offerBase64)}`)]) {
      const reply = await post(display, request);
      assert.equal(reply.status, 200);
      assert.equal(typeof reply.body, 'string');
      const answer = Buffer.from(reply.body, 'base64').toString();
      assert.match(answer, /^v=0\r\n/);
      assert.match(answer, /a=sendonly/);
      assert.match(answer, /a=rtpmap:\d+ H264\/90000/);
      assert.match(answer, /a=candidate:/);
    }
    assert.equal(await display.metric('kestrova_viewers'), 3);
    // Nobody uses these answers: after 15 s without connecting each
    // connection fails and closes, and its viewer is uncounted.
    await display.waitForLine('Peer Connection State has changed: failed', 3, 90000);
    await display.waitForMetric('kestrova_viewers', 0);
    await display.waitForLine('Peer Connection State has changed: closed', 3);
    assert.equal(await display.metric('kestrova_viewers_total'), 3);
    // Let go by the display's limit on connecting, not by ICE giving up.
    const drops = await waitFor('the reasons for all three', () => display.drops().length >= 3 && display.drops());
    assert.deepEqual(drops.map(({ state, why }) => `${state}: ${why}`), Array(3).fill('failed: not connected in time'));
  });
});

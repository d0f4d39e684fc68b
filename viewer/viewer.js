// Watches a Kestrova display's screen: posts a WebRTC offer (base64 SDP) to
// the display's /signaling and plays the answer's video track. A classic
// script (window.KestrovaViewer), so the page also works opened as a file.
(() => {

// Resolves once ICE gathering has finished: the display takes one complete
// offer, with no candidates trickled afterwards.
function gatheringComplete(pc) {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (pc.iceGatheringState !== 'complete') return;
      pc.removeEventListener('icegatheringstatechange', check);
      resolve();
    };
    pc.addEventListener('icegatheringstatechange', check);
  });
}

// The JSON value of a reply's text; null for text that is not JSON (a
// plain-text refusal such as an unknown route's).
function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// An error for an offer the display turned down; `refused` tells it apart
// from a display that could not be reached, `status` is the reply's.
function refusal(status, reason) {
  const error = new Error(reason || 'no reason given');
  error.refused = true;
  error.status = status;
  return error;
}

// Connects to the display at `displayUrl` (for example http://10.0.0.5:6080, its operator port)
// and shows its screen in `video`. `iceServers` and `relayOnly` go into the
// peer connection's configuration; a `token` is sent as a bearer token, for a
// display that asks for one. Returns the peer connection; closing it ends the
// viewing. Throws when the display cannot be reached, or when it refuses the
// offer (the error's `refused` is then true, its message is the display's
// reason and its `status` the reply's: 401 when it wants a token).
async function watchDisplay(displayUrl, video, { iceServers = [], relayOnly = false, token = '' } = {}) {
  const pc = new RTCPeerConnection({
    iceServers,
    iceTransportPolicy: relayOnly ? 'relay' : 'all',
  });
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addEventListener('track', (event) => {
    video.srcObject = event.streams[0] ?? new MediaStream([event.track]);
  });
  try {
    await pc.setLocalDescription(await pc.createOffer());
    await gatheringComplete(pc);
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const reply = await fetch(new URL('/signaling', displayUrl), {
      method: 'POST',
      headers,
      body: JSON.stringify({ sdp: btoa(pc.localDescription.sdp), type: 'offer' }),
    });
    const text = await reply.text();
    const body = parseJson(text);
    if (!reply.ok) throw refusal(reply.status, body?.error ?? text.trim());
    await pc.setRemoteDescription({ type: 'answer', sdp: atob(body) });
  } catch (error) {
    pc.close();
    throw error;
  }
  return pc;
}

// Frames decoded so far on the peer connection's video track.
async function framesDecoded(pc) {
  const stats = await pc.getStats();
  let frames = 0;
  stats.forEach((report) => {
    if (report.type === 'inbound-rtp' && report.kind === 'video') frames += report.framesDecoded ?? 0;
  });
  return frames;
}

  window.KestrovaViewer = { watchDisplay, framesDecoded };
})();

// Time from POST /signaling to the first decoded picture in Chromium, shared
// by the screen streaming benchmarks.

// One viewer joining: offer and gathering first (the viewer's own work), then
// the clock runs from the POST to the first picture the video element shows.
// Also when the answer arrived and when the connection (ICE and DTLS) was up.
export async function timeToFirstFrame(viewer, display) {
  return viewer.page.evaluate(async (url) => {
    const pc = new RTCPeerConnection();
    pc.addTransceiver('video', { direction: 'recvonly' });
    const video = document.createElement('video');
    video.muted = true;
    video.autoplay = true;
    document.body.append(video);
    pc.ontrack = (event) => {
      video.srcObject = new MediaStream([event.track]);
    };
    // The first picture counts once the decoder has produced it (polled).
    const decoded = async () => {
      for (;;) {
        let frames = 0;
        (await pc.getStats()).forEach((r) => {
          if (r.type === 'inbound-rtp' && r.kind === 'video') frames = r.framesDecoded ?? 0;
        });
        if (frames > 0) return performance.now();
        await new Promise((r) => setTimeout(r, 5));
      }
    };
    let connected = null;
    pc.addEventListener('connectionstatechange', () => {
      if (pc.connectionState === 'connected') connected ??= performance.now();
    });
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve();
      pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
    });
    const start = performance.now();
    const reply = await fetch(new URL('/signaling', url), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ sdp: btoa(pc.localDescription.sdp) }),
    });
    const answer = atob(await reply.json());
    const answered = performance.now();
    await pc.setRemoteDescription({ type: 'answer', sdp: answer });
    const firstFrame = await decoded();
    (window.benchConnections ??= []).push(pc);
    return {
      answerMs: answered - start,
      connectedMs: (connected ?? firstFrame) - start,
      firstFrameMs: firstFrame - start,
    };
  }, display.url);
}

export async function closeAll(viewer) {
  await viewer.page.evaluate(() => {
    for (const pc of window.benchConnections ?? []) pc.close();
    window.benchConnections = [];
    document.querySelectorAll('video').forEach((v) => v.remove());
  });
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Test page of the window host: reports every event it receives back to the
// host, with whether any text delivered so far ran as script, and answers the
// host's round-trip pings.
const rt = window.kestrovaRuntime;
const report = (what) => rt.call('Report', what);

function start() {
  // Persistence of local storage across runs.
  const previous = localStorage.getItem('probe');
  localStorage.setItem('probe', 'stored');
  // Before the first subscribe, so before the runtime's ready notice: the
  // host hands a page its events (a new page the last ones again) only after
  // that notice, so "loaded" is the first report of every page.
  report({ event: 'loaded', storage: previous, injected: typeof window.injected });

  const names = ['standby', 'wait', 'payment', 'gate_in', 'gate_out', 'alert', 'indicator', 'config'];
  for (const name of names) {
    rt.subscribe(
      name,
      (payload) => report({ event: name, payload, type: typeof payload, injected: typeof window.injected }),
      -1,
    );
  }
  // Round trip for latency measurements: answer at once. Large payloads (camera
  // pictures) are answered with their size, so only the way in is measured.
  rt.subscribe('ping', (payload) => rt.call('Pong', payload.image_1 ? { size: payload.image_1.length } : payload), -1);
  // Limited deliveries and unsubscribe.
  let twice = 0;
  rt.subscribe('limited', () => { twice += 1; report({ event: 'limited', count: twice }); }, 2);
  const off = rt.subscribe('unsub', () => report({ event: 'unsub' }), -1);
  off();

  // Whether a path outside the asset tree is served.
  fetch('/assets/../../../../etc/passwd').then(
    (r) => r.text().then((t) => report({ event: 'escape', status: r.status, leaked: t.includes('root:') })),
    () => report({ event: 'escape', status: 'error', leaked: false }),
  );
  fetch('/assets/%2e%2e/%2e%2e/etc/passwd').then(
    (r) => r.text().then((t) => report({ event: 'escape2', status: r.status, leaked: t.includes('root:') })),
    () => report({ event: 'escape2', status: 'error', leaked: false }),
  );
}

// A page the probe holds (host_probe held-start) stops here, before it
// subscribes: to the host it is a page still loading.
rt.call('Hold').then((held) => {
  if (!held) start();
});

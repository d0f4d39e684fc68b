// The page runtime: injected by the window host before any page script runs.
// The host delivers display events with dispatch(); the page subscribes to
// them and calls the application object's operations.
(() => {
  if (window.kestrovaRuntime) return;
  const listeners = new Map(); // event name -> array of {fn, left}
  const pending = new Map();   // call id -> {resolve, reject}
  let nextCallId = 1;
  let readyPosted = false;
  // What this page got from the host, by the host's emission numbers: events
  // handed to the page, numbers skipped (superseded while the page was
  // behind, or emitted before this page), and any that came out of order.
  const received = { delivered: 0, skipped: 0, outOfOrder: 0, lastSeq: 0 };

  const countReceived = (seq) => {
    if (seq <= received.lastSeq) {
      received.outOfOrder += 1;
      return;
    }
    if (received.lastSeq > 0) received.skipped += seq - received.lastSeq - 1;
    received.lastSeq = seq;
    received.delivered += 1;
  };

  const post = (message) => {
    const handler = window.webkit?.messageHandlers?.kestrova;
    if (handler) handler.postMessage(JSON.stringify(message));
  };

  // Tells the host, once per page load, that the page has subscribed, so that
  // it can hand over the events it held back. Deferred by a task so that all
  // subscriptions made in the same turn are in place first.
  const announceReady = () => {
    if (readyPosted) return;
    readyPosted = true;
    setTimeout(() => post({ kind: 'ready' }), 0);
  };

  const runtime = {
    subscribe(name, listener, maxDeliveries = -1) {
      const entry = { fn: listener, left: maxDeliveries };
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(entry);
      announceReady();
      return () => {
        const list = listeners.get(name);
        if (!list) return;
        const at = list.indexOf(entry);
        if (at >= 0) list.splice(at, 1);
      };
    },

    remove(...names) {
      for (const name of names) listeners.delete(name);
    },

    call(method, ...args) {
      const id = nextCallId++;
      return new Promise((resolve, reject) => {
        if (!window.webkit?.messageHandlers?.kestrova) {
          reject(new Error('no host to call'));
          return;
        }
        pending.set(id, { resolve, reject });
        post({ kind: 'call', id, method, args });
      });
    },

    // The address the page shows a picture from: http and https pictures are
    // loaded by the host, within its size cap; camera pictures the host keeps
    // come made as small as `width` pixels, when a width is given; data URLs
    // and the page's own assets stay as they are.
    picture(reference, width) {
      if (typeof reference !== 'string') return reference;
      const url = reference.trim();
      if (/^https?:/i.test(url)) return `kestrova-picture://load/?${encodeURIComponent(url)}`;
      if (width > 0 && /^kestrova-picture:\/\/memory\/\d+$/.test(url)) return `${url}?width=${Math.ceil(width)}`;
      return reference;
    },

    // Host side: one event for every listener of that name, in subscription
    // order. A listener that throws does not stop the others.
    dispatch(name, payload, seq) {
      if (typeof seq === 'number') countReceived(seq);
      const list = listeners.get(name);
      if (!list) return;
      for (const entry of [...list]) {
        if (entry.left === 0) continue;
        if (entry.left > 0) entry.left -= 1;
        if (entry.left === 0) {
          const at = list.indexOf(entry);
          if (at >= 0) list.splice(at, 1);
        }
        try {
          entry.fn(payload);
        } catch (err) {
          console.error(`listener of "${name}" failed:`, err);
        }
      }
    },

    // Host side: the page's sign of life, with what it has received.
    heartbeat() {
      return JSON.stringify(received);
    },

    // Host side: the answer to call() number `id`.
    settle(id, error, result) {
      const waiting = pending.get(id);
      if (!waiting) return;
      pending.delete(id);
      if (error) waiting.reject(new Error(error));
      else waiting.resolve(result);
    },
  };

  Object.defineProperty(window, 'kestrovaRuntime', { value: Object.freeze(runtime) });
})();

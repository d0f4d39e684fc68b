// Test page: on "leave" it tries every common way out to the given address,
// one at a time, then reports where it is. A later navigation would cancel an
// earlier one still waiting for the host's decision, so each way waits for
// the host's refusal of its address (the "refused" event) before the next.
const rt = window.kestrovaRuntime;
const report = (what) => rt.call('Report', what);

// Each way returns whether a navigation is now up to the host: a pop-up
// blocked by WebKit never gets that far.
const ways = {
  assign: (url) => {
    location.href = url;
    return true;
  },
  replace: (url) => {
    location.replace(url);
    return true;
  },
  open: (url) => window.open(url, '_blank') !== null,
  link: (url) => {
    const a = document.createElement('a');
    a.href = url;
    a.target = '_top';
    document.body.append(a);
    a.click();
    return true;
  },
  form: (url) => {
    const form = document.createElement('form');
    form.method = 'GET';
    form.action = url;
    document.body.append(form);
    form.submit();
    return true;
  },
  frame: (url) => {
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.append(frame);
    return true;
  },
};

// Addresses the host refused, and what waits for one of them. A form's
// address may come back with an empty query ("…/form?").
const refused = [];
const waiting = new Set();
const refusal = (url) =>
  new Promise((resolve) => {
    const check = () => {
      if (!refused.some((address) => address.startsWith(url))) return;
      waiting.delete(check);
      resolve();
    };
    waiting.add(check);
    check();
  });
rt.subscribe('refused', ({ url }) => {
  refused.push(url);
  waiting.forEach((check) => check());
});

rt.subscribe('leave', async ({ url }) => {
  for (const [name, leave] of Object.entries(ways)) {
    const address = `${url}/${name}`;
    if (leave(address)) await refusal(address);
  }
  report({ event: 'stayed', href: location.href });
}, 1);

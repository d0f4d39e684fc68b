// Test page: on "leave" it tries every common way out to the given address,
// one at a time (a later navigation would cancel an earlier one), then reports
// where it is.
const rt = window.kestrovaRuntime;
const report = (what) => rt.call('Report', what);

const ways = {
  assign: (url) => { location.href = url; },
  replace: (url) => location.replace(url),
  open: (url) => window.open(url, '_blank'),
  link: (url) => {
    const a = document.createElement('a');
    a.href = url;
    a.target = '_top';
    document.body.append(a);
    a.click();
  },
  form: (url) => {
    const form = document.createElement('form');
    form.method = 'GET';
    form.action = url;
    document.body.append(form);
    form.submit();
  },
  frame: (url) => {
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.append(frame);
  },
};

const pause = () => new Promise((resolve) => setTimeout(resolve, 500));

rt.subscribe('leave', async ({ url }) => {
  for (const [name, leave] of Object.entries(ways)) {
    leave(`${url}/${name}`);
    await pause();
  }
  await pause();
  report({ event: 'stayed', href: location.href });
}, 1);

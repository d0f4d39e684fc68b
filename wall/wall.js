// The wall's reading of the displays: which gates to watch, what a display's
// /metrics says about it, and what an operator must be told. No page objects
// here, so that it reads the same in a browser and in a test.
(function () {
  'use strict';

  // The lamps of the status strip, as /metrics names them and the screen
  // labels them, in the strip's order.
  const LAMPS = [
    ['button_1', 'Button1'],
    ['button_2', 'Button2'],
    ['loop_1', 'Loop1'],
    ['loop_2', 'Loop2'],
    ['limit_top', 'LimitT'],
    ['limit_bottom', 'LimitB'],
    ['payment_reader', 'Payment'],
    ['qr_reader', 'QRCode'],
    ['printer', 'Printer'],
    ['network', 'Network'],
  ];
  // The display's own Backend lamp turns red after 5 s without lamp updates;
  // the wall calls a controller silent after 10 s without any command.
  const BACKEND_SILENT_S = 5;
  const CONTROLLER_SILENT_S = 10;
  const RECENT_RELOAD_S = 600;
  // The display's port for people's browsers: the controller's port (6000)
  // is one that browsers refuse to open.
  const DEFAULT_PORT = 6080;

  const label = '[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?';
  const gatePattern = new RegExp(`^(${label}(?:\\.${label})*)(?::(\\d{1,5}))?$`, 'i');

  // The gates in an operator's text: "host:port" (":6080" when left out),
  // separated by commas, blanks or lines, each once. Anything that is not a
  // host name or IPv4 address with a port is refused, so an entry can never
  // turn into another address or path.
  function parseGates(text) {
    const gates = [];
    const refused = [];
    for (const entry of String(text ?? '').split(/[\s,]+/)) {
      if (!entry) continue;
      const match = gatePattern.exec(entry);
      const port = match ? Number(match[2] ?? DEFAULT_PORT) : 0;
      if (!match || port < 1 || port > 65535) {
        refused.push(entry);
        continue;
      }
      const gate = `${match[1].toLowerCase()}:${port}`;
      if (!gates.includes(gate)) gates.push(gate);
    }
    return { gates, refused };
  }

  // The samples of a Prometheus text exposition: name -> [{labels, value}].
  function parseMetrics(text) {
    const samples = new Map();
    const line = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})?\s+(\S+)/;
    const pair = /([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"/g;
    for (const row of String(text).split('\n')) {
      if (!row || row.startsWith('#')) continue;
      const match = line.exec(row);
      if (!match) continue;
      const labels = {};
      for (const [, name, value] of (match[2] ?? '').matchAll(pair)) {
        labels[name] = value.replace(/\\(.)/g, (_, c) => (c === 'n' ? '\n' : c));
      }
      const value = Number(match[3]);
      if (!samples.has(match[1])) samples.set(match[1], []);
      samples.get(match[1]).push({ labels, value });
    }
    return samples;
  }

  function first(samples, name) {
    const found = samples.get(name);
    return found && found.length && Number.isFinite(found[0].value) ? found[0].value : null;
  }

  // What a display's /metrics says: its screen, lamps (null before the
  // controller's first lamp update), uptime, and how long ago (on the
  // display's own clock) its controller last spoke and its page was reloaded.
  function readDisplay(samples, nowS) {
    const clock = first(samples, 'kestrova_time_seconds') ?? nowS;
    const ago = (name) => {
      const at = first(samples, name);
      return at === null ? null : Math.max(0, clock - at);
    };
    const screen = (samples.get('kestrova_screen') ?? []).find((s) => s.value === 1)?.labels.screen ?? null;
    const lit = samples.get('kestrova_indicator');
    const lamps = lit && lit.length ? Object.fromEntries(lit.map((s) => [s.labels.lamp, s.value === 1])) : null;
    return {
      screen,
      lamps,
      uptimeS: first(samples, 'kestrova_uptime_seconds'),
      commandAgoS: ago('kestrova_last_command_timestamp_seconds'),
      lampsAgoS: ago('kestrova_last_indicator_timestamp_seconds'),
      reloadAgoS: ago('kestrova_last_page_reload_timestamp_seconds'),
    };
  }

  function duration(seconds) {
    const s = Math.floor(seconds);
    if (s < 60) return `${s} s`;
    if (s < 3600) return `${Math.floor(s / 60)} min`;
    if (s < 86400) return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
    return `${Math.floor(s / 86400)} d ${Math.floor((s % 86400) / 3600)} h`;
  }

  // Why the operator should look at a display that answers; empty when none.
  function problemsOf(display) {
    const problems = [];
    if (display.reloadAgoS !== null && display.reloadAgoS < RECENT_RELOAD_S) {
      problems.push(`page reloaded ${duration(display.reloadAgoS)} ago`);
    }
    if (display.commandAgoS !== null) {
      if (display.commandAgoS > CONTROLLER_SILENT_S) {
        problems.push(`controller silent for ${duration(display.commandAgoS)}`);
      }
    } else if (display.uptimeS !== null && display.uptimeS > CONTROLLER_SILENT_S) {
      problems.push(`no command from the controller since the start, ${duration(display.uptimeS)} ago`);
    }
    return problems;
  }

  // The Backend lamp as the display's own page shows it.
  function backendLit(display) {
    return display.lampsAgoS !== null && display.lampsAgoS <= BACKEND_SILENT_S;
  }

  window.KestrovaWall = { LAMPS, parseGates, parseMetrics, readDisplay, problemsOf, backendLit, duration };
})();

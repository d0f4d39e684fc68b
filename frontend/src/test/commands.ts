import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

// The display commands as the backend's command table has them
// (backend/records/display_commands.h), in the order of DisplayCommands: the
// path of each one's route, the event it sends (the path without its slash,
// as Command::event() makes it) and whether that event shows a screen. The
// page's tests read them from there, so a command added to the backend is
// checked against the page without a change to the tests.
export interface DisplayCommand {
  path: string;
  event: string;
  screen: boolean;
}

const TABLE = resolve(__dirname, '../../../backend/records/display_commands.h');

export function displayCommands(): DisplayCommand[] {
  const header = readFileSync(TABLE, 'utf8');
  const rows = new Map<string, string>();
  for (const [, record, body] of header.matchAll(/^struct CommandRow<(\w+)> \{$([\s\S]*?)^\};$/gm)) {
    rows.set(record, body);
  }
  const listed = /using DisplayCommands\s*=\s*std::tuple<([^>]*)>;/.exec(header);
  if (!listed) throw new Error(`no DisplayCommands in ${TABLE}`);
  return listed[1].split(',').map((name) => {
    const record = name.trim();
    const body = rows.get(record) ?? '';
    const path = /\.path = "(\/[^"]+)"/.exec(body)?.[1];
    if (!path) throw new Error(`${record}: no CommandRow with a path in ${TABLE}`);
    return { path, event: path.slice(1), screen: !/\.screen = false/.test(body) };
  });
}

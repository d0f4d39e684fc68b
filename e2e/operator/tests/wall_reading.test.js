// The wall's reading of the displays (wall/wall.js), run as the page runs it
// but without a browser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { runInNewContext } from 'node:vm';

const source = readFileSync(new URL('../../../wall/wall.js', import.meta.url), 'utf8');
const window = {};
runInNewContext(source, { window });
const { duration } = window.KestrovaWall;

test('durations read in the largest whole unit that fits, seconds cut off', () => {
  const cases = [
    [0, '0 s'],
    [59.99, '59 s'],
    [60, '1 min'],
    [3599, '59 min'],
    [3600, '1 h 0 min'],
    [86399, '23 h 59 min'],
    [86400, '1 d 0 h'],
    [90061, '1 d 1 h'],
    [40 * 86400 + 5 * 3600 + 59 * 60, '40 d 5 h'],
  ];
  assert.deepEqual(
    cases.map(([seconds]) => [seconds, duration(seconds)]),
    cases,
  );
});

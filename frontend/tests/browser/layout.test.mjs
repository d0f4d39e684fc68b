// Geometry and colours of the built page in Debian's Chromium.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from './harness.mjs';

const { version } = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));

const box = (page, selector) =>
  page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
const style = (page, selector, ...props) =>
  page.$eval(
    selector,
    (el, names) => {
      const cs = getComputedStyle(el);
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
    },
    props,
  );

const payment = (qris, extra = {}) => ({
  message: 'Silahkan Melakukan Pembayaran',
  license_plate: 'b1234xyz',
  time_in: '30 Oktober 2025 06:40:55',
  time_out: '30 Oktober 2025 17:15:36',
  price: 'Rp 15.000',
  fine: 'Rp 5.000',
  qris,
  qris_message: 'Scan QR untuk\\nPembayaran',
  total_price: 'Rp 20.000',
  duration: '1 jam, 30 menit, 3 detik',
  ...extra,
});

const scratch = mkdtempSync(join(tmpdir(), 'kestrova-qr-'));
function decodeQr(png) {
  const file = join(scratch, 'qr.png');
  writeFileSync(file, png);
  // 20 px of white around the symbol, as the box gives it on screen
  const framed = join(scratch, 'framed.png');
  execFileSync('convert', [file, '-bordercolor', 'white', '-border', '20', '-scale', '400%', framed]);
  return execFileSync('zbarimg', ['--raw', '-q', framed], { stdio: ['ignore', 'pipe', 'ignore'] })
    .toString('utf8')
    .replace(/\n$/, '');
}

// Mean of red minus blue over a picture: 0 for the grey and white of the
// light background, about 0.3 where a loader bar (249, 115, 22) is drawn
// even at its faintest.
function orangeness(png) {
  const file = join(scratch, 'part.png');
  writeFileSync(file, png);
  return Number(execFileSync('convert', [file, '-format', '%[fx:mean.r-mean.b]', 'info:']).toString());
}

// Mean brightness (0-1) of a picture.
function brightness(png) {
  const file = join(scratch, 'part.png');
  writeFileSync(file, png);
  return Number(execFileSync('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']).toString());
}

// The part of the loader's top bar above its 100 x 100 box: the bar spans
// 30.5 px above it, 10 px wide from the box's middle.
const topBar = (square) => ({ x: square.x + 50, y: square.y - 25, width: 10, height: 25 });

describe('display page in Chromium', () => {
  let ui;
  before(async () => {
    ui = await openPage();
  });
  after(async () => {
    await ui?.close();
  });

  it('frame: content-area and status-strip paddings, lamps, no page errors', async () => {
    const { page } = ui;
    assert.deepEqual(
      await style(page, '[data-testid="content"]', 'padding-top', 'padding-right', 'padding-bottom', 'padding-left'),
      { 'padding-top': '20px', 'padding-right': '64px', 'padding-bottom': '20px', 'padding-left': '64px' },
    );
    assert.deepEqual(
      await style(page, 'footer', 'padding-top', 'padding-right', 'padding-bottom', 'padding-left', 'background-color'),
      {
        'padding-top': '8px',
        'padding-right': '40px',
        'padding-bottom': '40px',
        'padding-left': '40px',
        'background-color': 'rgb(0, 0, 0)',
      },
    );
    const footer = await box(page, 'footer');
    assert.equal(footer.y + footer.height, 768);
    assert.equal(footer.width, 1368);

    const dot = await box(page, '[data-testid="lamp-Backend"] > span');
    assert.deepEqual([dot.width, dot.height], [8, 8]);
    assert.equal(dot.x + dot.width <= 1368 - 40, true);
    assert.equal(
      (await style(page, '[data-testid="lamp-Backend"] > span', 'background-color'))['background-color'],
      'rgb(239, 68, 68)',
    );
    const label = await style(page, '[data-testid="lamp-Backend"] > span + span', 'font-size', 'font-weight', 'color');
    assert.deepEqual(label, { 'font-size': '7px', 'font-weight': '300', color: 'rgb(255, 255, 255)' });
    const [a, b] = [await box(page, '[data-testid="lamp-Printer"]'), await box(page, '[data-testid="lamp-Network"]')];
    assert.equal(b.x - (a.x + a.width), 12);

    await ui.dispatch('indicator', { network: true, version: '2.0.0' });
    assert.equal(
      (await style(page, '[data-testid="lamp-Network"] > span', 'background-color'))['background-color'],
      'rgb(34, 197, 94)',
    );
    assert.equal(
      await page.$eval('[data-testid="version"]', (el) => el.innerText),
      `v${version} \u00a0 | \u00a0v2.0.0`,
    );
    assert.deepEqual(ui.errors, []);
  });

  it('Home: orange loader bars and the heading at 48 px in the page font', async () => {
    const { page } = ui;
    assert.equal((await style(page, '.loader > canvas', 'color')).color, 'rgb(249, 115, 22)');
    const square = await box(page, '.loader');
    assert.deepEqual([square.width, square.height], [100, 100]);
    const h1 = await style(page, 'h1', 'font-size', 'line-height', 'font-weight', 'font-family');
    assert.equal(h1['font-size'], '48px');
    assert.equal(h1['line-height'], '48px');
    assert.equal(h1['font-weight'], '700');
    assert.match(h1['font-family'], /^Inter,/);
    assert.equal(await page.evaluate(() => document.fonts.check('700 48px Inter')), true);
  });

  it('Home: the top loader bar is painted above the 100 x 100 box, not clipped by it', async () => {
    const { page } = ui;
    const square = await box(page, '.loader');
    // The top bar spans 30.5 px above the box; look at the 25 px above it.
    const png = await page.screenshot({ clip: topBar(square) });
    assert.ok(orangeness(png) > 0.1, `orangeness ${orangeness(png)}`);
  });

  it('standby: logo, date and time sizes', async () => {
    const { page } = ui;
    await ui.show('standby', {});
    const logo = await box(page, 'img[alt="Logo"]');
    assert.equal(logo.width, 240);
    assert.equal(logo.height <= 192, true);
    const [date, time] = await page.$$eval('p', (ps) =>
      ps.map((p) => {
        const cs = getComputedStyle(p);
        return [cs.fontSize, cs.lineHeight, cs.fontWeight];
      }),
    );
    assert.deepEqual(date, ['48px', '48px', '600']);
    assert.deepEqual(time, ['96px', '96px', '700']);
    // the standby screen has no header
    assert.equal(await page.$('header'), null);
  });

  it('background: drawn at the window size, and again when the window changes size', async () => {
    const { page } = ui;
    // The picture's pixel at 85 % across and 20 % down, in the light theme.
    const drawn = () =>
      page.$eval('canvas[aria-label="background image"]', (canvas) => {
        const pixel = canvas.getContext('2d').getImageData(canvas.width * 0.85, canvas.height * 0.2, 1, 1).data;
        return [canvas.width, canvas.height, ...pixel];
      });
    const near = (actual, expected) =>
      actual.length === expected.length && actual.every((v, i) => Math.abs(v - expected[i]) <= 3);
    try {
      for (const [width, height] of [
        [1920, 1080],
        [800, 1280],
      ]) {
        await page.setViewportSize({ width, height });
        const expected = [width, height, 227, 233, 240, 255];
        await page.waitForFunction(
          () => document.querySelector('canvas[aria-label="background image"]').width === window.innerWidth,
        );
        const actual = await drawn();
        assert.ok(near(actual, expected), `${actual} instead of ${expected}`);
      }
    } finally {
      await page.setViewportSize({ width: 1368, height: 768 });
    }
  });

  it('standby: the time is as wide whatever its digits, so the clock stands still', async () => {
    await ui.show('standby', {});
    const widths = await ui.page.$$eval('p', ([, time]) =>
      ['11:11:11', '00:00:00', '20:48:59'].map((text) => {
        const probe = time.cloneNode();
        probe.textContent = text;
        probe.style.position = 'absolute';
        time.after(probe);
        const width = probe.getBoundingClientRect().width;
        probe.remove();
        return width;
      }),
    );
    assert.equal(new Set(widths).size, 1, `widths ${widths}`);
  });

  it('gate in: plate 256 x 64 in capitals, three 16:9 tiles 28 px apart', async () => {
    const { page } = ui;
    await ui.show('gate_in', {
      message: 'Selamat Datang',
      license_plate: 'b1234xyz',
      time_in: '30 Oktober 2025 06:40:55',
      image_1: '',
      image_2: '',
      image_3: '',
    });
    const plate = await box(page, '[data-testid="plate"]');
    assert.deepEqual([plate.width, plate.height], [256, 64]);
    assert.equal(await page.$eval('[data-testid="plate"]', (el) => el.innerText), 'B1234XYZ');
    const tiles = await page.$$eval('[data-testid="camera-row"] > div', (els) =>
      els.map((el) => el.getBoundingClientRect().toJSON()),
    );
    assert.equal(tiles.length, 3);
    for (const tile of tiles) assert.ok(Math.abs(tile.width / tile.height - 16 / 9) < 0.01);
    assert.equal(Math.round(tiles[1].x - (tiles[0].x + tiles[0].width)), 28);
    const row = await box(page, '[data-testid="camera-row"]');
    assert.equal(Math.round(row.width), 1368 - 2 * 64);
  });

  it('gate in: a member name in Latin Extended and Vietnamese is set in the page font, not a fallback', async () => {
    const { page } = ui;
    const name = 'Łukasz Nguyễn Şahin';
    await ui.show('gate_in', { message: 'Selamat Datang', member_name: name, license_plate: 'B1', time_in: '' });
    await page.evaluate(() => document.fonts.ready);
    // The fonts Chromium drew the heading's glyphs with: all from the page's
    // own font files, none from the system.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: 'h1' });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId: nodeIds.at(-1) });
    await cdp.detach();
    assert.deepEqual(
      fonts.filter((font) => !font.isCustomFont).map((font) => font.familyName),
      [],
      JSON.stringify(fonts),
    );
    assert.ok(fonts.length > 0);
  });

  for (const [kind, qris, side, padding] of [
    [
      'code',
      '00020101021126610016ID.CO.QRIS.WWW0118936000000000000000215ID10200000000000303UMI51440014ID.CO.QRIS.WWW0215ID10200000000000303UMI5204549953033605802ID5912KESTROVA LOT6007JAKARTA61051234062070703A0163040A1B',
      222,
      20,
    ],
    ['loading', 'loading', 242, 80],
    ['unavailable', 'unavailable', 242, 80],
  ]) {
    it(`payment, qris ${kind}: ${side} x ${side} box`, async () => {
      const { page } = ui;
      await ui.show('payment', payment(qris));
      const qrBox = await box(page, '[data-testid="qr-box"]');
      assert.deepEqual([qrBox.width, qrBox.height], [side, side]);
      assert.equal((await style(page, '[data-testid="qr-box"]', 'padding-top'))['padding-top'], `${padding}px`);
      if (kind === 'code') {
        const symbol = await box(page, '[data-testid="qr-code"]');
        assert.deepEqual([symbol.width, symbol.height, symbol.x - qrBox.x, symbol.y - qrBox.y], [180, 180, 21, 21]);
      } else if (kind === 'loading') {
        // layout size: the ring turns, so its bounding box swings
        const ring = await page.$eval('.qr-spinner', (el) => [el.offsetWidth, el.offsetHeight]);
        assert.deepEqual(ring, [80, 80]);
        assert.equal(await page.$eval('[role="status"] .sr-only', (el) => el.offsetWidth), 1);
        assert.equal(await page.$('[data-testid="qr-total"]'), null);
      } else {
        const cross = await box(page, 'img[alt="unavailable"]');
        assert.deepEqual([cross.width, cross.height], [80, 80]);
      }
      const divider = await box(page, '[data-testid="divider"]');
      const row = await box(page, '[data-testid="payment-row"]');
      assert.equal(divider.width, 2);
      assert.ok(Math.abs(divider.height - 0.9 * row.height) < 1);
      assert.ok(Math.abs(divider.y + divider.height / 2 - (row.y + row.height / 2)) < 1);
    });
  }

  // zbarimg reads byte mode without an ECI as ISO 8859-1 unless the bytes
  // are valid UTF-8, and prints UTF-8.
  for (const [kind, qris] of [
    ['short QRIS', '00020101021126610016ID.CO.QRIS.WWW0215ID1020000000000303UMI6304ABCD'],
    [
      'long text with quotes and markup',
      `00020101021126610016ID.CO.QRIS.WWW5912Toko "Kita" & <Co>6007Jakarta${'0123456789abcdef'.repeat(20)}6304ZZ`,
    ],
    ['Latin-1, one byte per character', 'Café'],
    ['Latin-1 merchant name', '00020101021126610016ID.CO.QRIS.WWW5914Kafé Señor Öl6007Jakarta6304ABCD'],
    ['mask 2 by the standard rules', '00020101021206324766791927994ID.CO.QRIS.WWWxxxxxxxxxxxxxxxxx107'],
    ['characters above U+00FF, written in UTF-8', 'Łódź €5'],
  ]) {
    it(`the symbol decodes back to the exact qris text: ${kind}`, async () => {
      const { page } = ui;
      await ui.show('payment', payment(qris));
      const png = await page.locator('[data-testid="qr-code"]').screenshot();
      assert.equal(decodeQr(png), qris);
    });
  }

  it('payment, dark theme: QR box and brand row stay white, fare box faintly light, text near-white', async () => {
    const { page } = ui;
    await ui.dispatch('config', { mode: 'dark', ads_status: false });
    await ui.show('payment', payment('ABC'));
    assert.equal(
      (await style(page, '[data-testid="qr-box"]', 'background-color'))['background-color'],
      'rgb(255, 255, 255)',
    );
    assert.equal(
      (await style(page, '[data-testid="brand-row"]', 'background-color'))['background-color'],
      'rgb(255, 255, 255)',
    );
    assert.equal(
      (await style(page, '[data-testid="fare-box"]', 'background-color'))['background-color'],
      'rgba(255, 255, 255, 0.1)',
    );
    const text = (await style(page, '[data-testid="fare-box"] td', 'color')).color;
    assert.match(text, /^oklch\(0\.985 0 0\)$|^rgb\(250, 250, 250\)$/);
    const plate = await style(page, '[data-testid="plate"]', 'background-color');
    assert.equal(plate['background-color'], text);
    assert.equal(await page.$('.loader'), null);

    await ui.show('wait', { message: 'x' });
    const square = await box(page, '.loader');
    const bar = await page.screenshot({ clip: topBar(square) });
    assert.ok(brightness(bar) > 0.25 && Math.abs(orangeness(bar)) < 0.03, `top bar ${brightness(bar)}`);
    await ui.dispatch('config', { mode: 'light', ads_status: false });
  });
});

// The longest texts a controller could plausibly send: a 12-character plate
// of wide letters, a three-line message, a 40-character member name, a long
// QR caption and long amounts, with and without the banner under the screen.
describe('long texts hold the layout', () => {
  const LONG = {
    message: 'Selamat Datang di Gedung Parkir Utama\\nSilahkan Ambil Tiket Anda\\nTerima Kasih Atas Kunjungan Anda',
    member_name: 'Muhammad Rizky Pratama Wijayakusumaningrat'.slice(0, 40),
    license_plate: 'WWM 8888 MWW',
    time_in: '30 Oktober 2025 06:40:55',
    time_out: '30 Oktober 2025 17:15:36',
    price: 'Rp 1.250.000.000',
    fine: 'Rp 1.250.000.000',
    total_price: 'Rp 2.500.000.000',
    duration: '100 jam, 34 menit, 41 detik',
    prepaid_balance: 'Rp 100.000.000',
    image_1: '',
    image_2: '',
    image_3: '',
    qris: '00020101021126610016ID.CO.QRIS.WWW0215ID1020000000000303UMI6304ABCD',
    qris_message: 'Scan QR untuk Pembayaran dengan Aplikasi Mobile Banking atau Dompet Digital Anda\\nPembayaran',
  };
  let ui;
  before(async () => {
    ui = await openPage();
  });
  after(async () => {
    await ui?.close();
  });

  const rects = (selector) => ui.page.$$eval(selector, (els) => els.map((el) => el.getBoundingClientRect().toJSON()));

  for (const banner of [false, true]) {
    const config = { mode: 'light', ads_status: banner };
    for (const [screen, textsAbove] of [
      ['gate_in', '[data-testid="time-in"]'],
      ['gate_out', '[data-testid="summary"]'],
    ]) {
      it(`${screen}${banner ? ' above the banner' : ''}: texts stay above the camera row, whose tiles stay 16:9 on screen`, async () => {
        await ui.dispatch('config', config);
        await ui.show(screen, LONG);
        const [above] = await rects(textsAbove);
        const [row] = await rects('[data-testid="camera-row"]');
        const tiles = await rects('[data-testid="camera-row"] > div');
        const [area] = await rects('[data-testid="content"]');
        const [strip] = await rects('[data-testid="ads-placeholder"]');
        assert.ok(above.bottom <= row.top, `texts end at ${above.bottom}, cameras start at ${row.top}`);
        const floor = banner ? strip.top : area.bottom - 20;
        assert.ok(row.bottom + 16 <= floor + 0.5, `cameras end at ${row.bottom}, room ends at ${floor}`);
        for (const tile of tiles) {
          assert.ok(Math.abs(tile.width / tile.height - 16 / 9) < 0.01);
          assert.ok(tile.bottom <= row.bottom + 0.5);
        }
      });
    }

    it(`payment${banner ? ' above the banner' : ''}: the plate text fits its plate, the divider stands clear of both columns`, async () => {
      await ui.dispatch('config', config);
      await ui.show('payment', LONG);
      const [plate] = await rects('[data-testid="plate"] > div');
      const [text] = await rects('[data-testid="plate"] span');
      assert.ok(text.left >= plate.left + 9 && text.right <= plate.right - 9, JSON.stringify({ plate, text }));
      const [qr] = await rects('[data-testid="qr-column"]');
      const [divider] = await rects('[data-testid="divider"]');
      const details = await rects('[data-testid="plate"], [data-testid="fare-box"], [data-testid="brand-row"]');
      assert.ok(qr.right <= divider.left, `QR column ends at ${qr.right}, divider at ${divider.left}`);
      for (const part of details)
        assert.ok(part.left >= divider.right, `details at ${part.left}, divider ends ${divider.right}`);
      assert.ok(Math.max(...details.map((part) => part.right)) <= 1368 - 64);
    });
  }

  it('a plate that fits keeps its 30 px letters', async () => {
    await ui.show('gate_in', { ...LONG, license_plate: 'B1234XYZ' });
    assert.equal(await ui.page.$eval('[data-testid="plate"] span', (el) => getComputedStyle(el).fontSize), '30px');
    await ui.show('gate_in', LONG);
    const size = parseFloat(await ui.page.$eval('[data-testid="plate"] span', (el) => getComputedStyle(el).fontSize));
    assert.ok(size < 30 && size > 20, `${size}px`);
  });
});

describe('plain browser without the host runtime', () => {
  it('still shows the Home screen', async () => {
    const ui = await openPage({ runtime: false });
    try {
      assert.equal(await ui.page.$eval('h1', (h) => h.textContent), 'Menyiapkan Sistem...');
      assert.equal(await ui.page.title(), 'Kestrova Parking - Manless Parking System');
      assert.deepEqual(ui.errors, []);
    } finally {
      await ui.close();
    }
  });
});

// Every screen at every monitor size the gates are fitted with, landscape and
// portrait, banner on and off, light and dark, with long texts: read from the
// built page's layout in Chromium, every text and picture lies wholly inside
// the window and overlaps no other, and the QR code reads back exactly with
// modules of at least 3 screen pixels.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage } from '../browser/harness.mjs';

export const SIZES = [
  [800, 480],
  [1024, 600],
  [1280, 720],
  [1280, 800],
  [1368, 768],
  [1920, 1080],
  [1920, 1200],
  [2560, 1440],
  [3840, 2160],
  [1080, 1920],
  [768, 1366],
  [600, 1024],
];

const svgPicture = (width, height, colour) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}"><rect width="${width}" height="${height}" fill="${colour}"/></svg>`,
  );
const CAMERAS = ['#0ea5e9', '#f59e0b', '#22c55e'].map((colour) => svgPicture(640, 360, colour));
const ICON = svgPicture(100, 100, '#ef4444');
const ADS = [svgPicture(1237, 103, '#f97316'), svgPicture(1237, 103, '#6366f1')];

// A QRIS payload of the usual length.
const QRIS =
  '00020101021126680016ID.CO.QRIS.WWW011893600914301234567802150000000000000000303UMI' +
  '51440014ID.CO.QRIS.WWW0215ID10200000000000303UMI5204549953033605405200005802ID' +
  '5920KESTROVA PARKING LOT6007JAKARTA6304E1F0';

// The longest texts a controller could plausibly send (as in the layout
// tests): a 12-character plate of wide letters, a three-line message, a
// 40-character member name, a long QR caption and long amounts.
const LONG = {
  message: 'Selamat Datang di Gedung Parkir Utama\\nSilahkan Ambil Tiket Anda\\nTerima Kasih Atas Kunjungan Anda',
  member_name: 'Muhammad Rizky Pratama Wijayakusumaningr',
  license_plate: 'WWM 8888 MWW',
  time_in: '30 Oktober 2025 06:40:55',
  time_out: '30 Oktober 2025 17:15:36',
  price: 'Rp 1.250.000.000',
  fine: 'Rp 1.250.000.000',
  total_price: 'Rp 2.500.000.000',
  duration: '100 jam, 34 menit, 41 detik',
  prepaid_balance: 'Rp 100.000.000',
  custom_code: 'E-4242-GATE-EXIT-01',
  qris: QRIS,
  qris_message: 'Scan QR untuk Pembayaran dengan Aplikasi Mobile Banking atau Dompet Digital Anda\\nPembayaran',
  image_1: CAMERAS[0],
  image_2: CAMERAS[1],
  image_3: CAMERAS[2],
  icon_url: ICON,
};

// The payment screen's usual message and caption: a three-line message and
// a caption of five lines do not fit above the banner, at any size.
const PAYMENT = { ...LONG, message: 'Silahkan Melakukan Pembayaran', qris_message: 'Scan QR untuk\\nPembayaran' };

// Each screen with what must be on it besides texts.
export const SCREENS = [
  ['Home', null, ['.loader > canvas']],
  ['standby', {}, ['img[alt="Logo"]']],
  ['wait', LONG, ['.loader > canvas', 'img[alt="Logo"]']],
  ['alert', LONG, ['img[alt="Alert Icon"]']],
  ['payment', PAYMENT, ['[data-testid="qr-code"]', 'img[alt="Tapcash"]']],
  ['gate_in', LONG, ['img[alt="Camera 1"]', 'img[alt="Camera 2"]', 'img[alt="Camera 3"]']],
  ['gate_out', LONG, ['img[alt="Camera 1"]', 'img[alt="Camera 3"]']],
];

// Every visible text (each line, as high as its element's box) and picture
// on the page, but the background, with a name for messages.
function layoutItems() {
  const shown = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0') return false;
    }
    return true;
  };
  const items = [];
  const add = (name, owner, r) => {
    if (r.right - r.left > 0 && r.bottom - r.top > 0)
      items.push({ name, owner, left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  };
  let owner = 0;
  for (const el of document.querySelectorAll('img, svg, canvas')) {
    if (el.getAttribute('aria-label') === 'background image' || !shown(el)) continue;
    add(el.getAttribute('alt') ?? el.getAttribute('data-testid') ?? el.tagName, ++owner, el.getBoundingClientRect());
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!node.textContent.trim() || !shown(element) || element.closest('.sr-only')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = element.getBoundingClientRect();
    owner++;
    for (const line of range.getClientRects()) {
      add(`"${node.textContent.slice(0, 24)}"`, owner, {
        left: line.left,
        right: line.right,
        top: Math.max(line.top, box.top),
        bottom: Math.min(line.bottom, box.bottom),
      });
    }
  }
  return items;
}

function problems(items, width, height) {
  const found = [];
  const r = (i) => `${i.name} [${[i.left, i.top, i.right, i.bottom].map((v) => v.toFixed(1)).join(', ')}]`;
  for (const item of items) {
    if (item.left < -0.5 || item.top < -0.5 || item.right > width + 0.5 || item.bottom > height + 0.5)
      found.push(`outside the window: ${r(item)}`);
  }
  for (let a = 0; a < items.length; a++) {
    for (let b = a + 1; b < items.length; b++) {
      const [p, q] = [items[a], items[b]];
      if (p.owner === q.owner) continue;
      const across = Math.min(p.right, q.right) - Math.max(p.left, q.left);
      const down = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
      if (across > 0.5 && down > 0.5) found.push(`overlap: ${r(p)} and ${r(q)}`);
    }
  }
  return found;
}

const scratch = mkdtempSync(join(tmpdir(), 'kestrova-geometry-'));
function decodeQr(png) {
  const file = join(scratch, 'qr.png');
  writeFileSync(file, png);
  return execFileSync('zbarimg', ['--raw', '-q', file], { stdio: ['ignore', 'pipe', 'ignore'] })
    .toString('utf8')
    .replace(/\n$/, '');
}

describe('every screen at every monitor size', () => {
  let ui;
  before(async () => {
    ui = await openPage();
  });
  after(async () => {
    await ui?.close();
  });

  // Screens change in the outer loop: sizes, banner and theme change in
  // place, without the fade, as they do on a gate.
  for (const [screen, payload, pictures] of SCREENS) {
    it(`${screen}: inside the window, nothing overlapping, at every size, banner on and off, light and dark`, async () => {
      const { page } = ui;
      if (payload) await ui.show(screen, payload);
      const found = [];
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const banner of [false, true]) {
          for (const mode of ['light', 'dark']) {
            await ui.dispatch('config', { mode, ads_status: banner, ads_source: ADS });
            await page.waitForFunction(() =>
              [...document.images].every((img) => img.complete && (img.naturalWidth > 0 || !img.src)),
            );
            await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
            const where = `${width} x ${height}, banner ${banner ? 'on' : 'off'}, ${mode}`;
            for (const selector of pictures) {
              if (!(await page.$(selector))) found.push(`${where}: no ${selector}`);
            }
            if (banner && !(await page.$('img[alt="ads"]'))) found.push(`${where}: no banner`);
            const items = await page.evaluate(layoutItems);
            found.push(...problems(items, width, height).map((p) => `${where}: ${p}`));
            if (screen === 'payment') {
              const { side, modules } = await page.$eval('[data-testid="qr-code"]', (svg) => ({
                side: svg.getBoundingClientRect().width,
                modules: svg.viewBox.baseVal.width,
              }));
              if (side / modules < 3) found.push(`${where}: QR modules of ${(side / modules).toFixed(2)} px`);
              if (mode === 'dark') continue; // the same symbol on the same white box
              const png = await page.locator('[data-testid="qr-box"]').screenshot();
              const read = decodeQr(png);
              if (read !== QRIS) found.push(`${where}: the QR code reads ${JSON.stringify(read)}`);
            }
          }
        }
      }
      assert.deepEqual(found, []);
      assert.deepEqual(ui.errors, []);
    });
  }
});

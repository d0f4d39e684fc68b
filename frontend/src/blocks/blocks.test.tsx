import { act, fireEvent, render, screen } from '@testing-library/react';
import dayjs from 'dayjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CameraTile, PICTURE_DELAY_LIMIT_MS } from './CameraTile';
import { Loader, LOADER_STEP_MS, barOpacity } from './Loader';
import { NumberPlate } from './NumberPlate';
import { readClock } from './clock';
import QRCode from 'qrcode/lib/core/qrcode.js';
import { encodeQr, qrBytes } from './qr';
import { withLineBreaks } from './lineBreaks';
import { hostPicture, renderPage } from '../test/page';

describe('line-break rule', () => {
  it.each([
    ['Mohon Tunggu\\nProcessing your request', 'Mohon Tunggu\nProcessing your request'],
    ['Mohon Tunggu\nProcessing your request', 'Mohon Tunggu\nProcessing your request'],
    ['a\\nb\\nc', 'a\nb\nc'],
    ['C:\\\\new', 'C:\\\new'],
    ['', ''],
    [undefined, undefined],
  ])('%j becomes %j', (input, shown) => {
    expect(withLineBreaks(input)).toBe(shown);
  });
});

describe('page clock', () => {
  it.each([
    ['2025-10-30T06:40:55', '30 Oktober 2025', '06:40:55'],
    ['2026-01-05T23:09:01', '5 Januari 2026', '23:09:01'],
    ['2026-08-17T00:00:00', '17 Agustus 2026', '00:00:00'],
    ['2026-05-01T12:00:00', '1 Mei 2026', '12:00:00'],
  ])('%s reads %s, %s', (at, date, time) => {
    expect(readClock(dayjs(at))).toEqual({ date, time });
  });
});

describe('loader', () => {
  // jsdom has no canvas: a stand-in 2D context records, per canvas, the
  // opacity of each bar drawn since the canvas was last cleared.
  const drawn = new Map<HTMLCanvasElement, number[]>();
  beforeEach(() => {
    drawn.clear();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      const canvas = this;
      const context = {
        globalAlpha: 1,
        clearRect: () => drawn.set(canvas, []),
        drawImage: () => drawn.get(canvas)?.push(context.globalAlpha),
        scale: () => {},
        translate: () => {},
        rotate: () => {},
        beginPath: () => {},
        roundRect: () => {},
        fill: () => {},
      };
      return context as unknown as CanvasRenderingContext2D;
    });
  });
  afterEach(() => vi.restoreAllMocks());

  // The bars' opacities on the canvas that is shown.
  const shownBars = () => {
    const visible = Array.from(screen.getByTestId('loader').children).filter(
      (canvas) => (canvas as HTMLElement).style.visibility === 'visible',
    );
    expect(visible).toHaveLength(1);
    return drawn.get(visible[0] as HTMLCanvasElement) ?? [];
  };

  it.each([
    [0, [1, 0.34375, 0.4375, 0.53125, 0.625, 0.71875, 0.8125, 0.90625]],
    [1, [0.90625, 1, 0.34375, 0.4375, 0.53125, 0.625, 0.71875, 0.8125]],
    [7, [0.34375, 0.4375, 0.53125, 0.625, 0.71875, 0.8125, 0.90625, 1]],
  ])('at step %i the bars read %j', (step, expected) => {
    expect([0, 1, 2, 3, 4, 5, 6, 7].map((bar) => barOpacity(bar, step))).toEqual(expected);
  });

  it('moves the brightest bar one place clockwise every 125 ms, from its start', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      render(<Loader />);
      const brightest = () => shownBars().indexOf(1);
      expect(shownBars()).toHaveLength(8);
      expect(brightest()).toBe(0);
      act(() => vi.advanceTimersByTime(LOADER_STEP_MS - 1));
      expect(brightest()).toBe(0);
      act(() => vi.advanceTimersByTime(1));
      expect(brightest()).toBe(1);
      act(() => vi.advanceTimersByTime(6 * LOADER_STEP_MS));
      expect(brightest()).toBe(7);
      act(() => vi.advanceTimersByTime(LOADER_STEP_MS));
      expect(brightest()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('draws its pictures again when the theme changes their colour', async () => {
    const colours = document.createElement('style');
    colours.textContent = '.loader > canvas { color: rgb(249, 115, 22) } .dark .loader > canvas { color: white }';
    document.head.append(colours);
    try {
      render(<Loader />);
      drawn.clear();
      document.documentElement.classList.add('dark');
      await act(async () => {});
      expect(drawn.size).toBe(8);
    } finally {
      colours.remove();
    }
  });
});

describe('logo choice', () => {
  const logo = () => screen.getByAltText('Logo');
  const showStandby = (config: object) => {
    const page = renderPage();
    page.send('config', { ads_status: false, ...config });
    page.send('standby', {});
    act(() => vi.advanceTimersByTime(400));
    return page;
  };
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['absent', undefined, /logo-light/],
    ['blank', '   ', /logo-light/],
    ['padded', '  data:image/png;base64,AAAA  ', /^data:image\/png;base64,AAAA$/],
  ])('%s logo_url', (_, logo_url, src) => {
    showStandby({ logo_url });
    expect(logo().getAttribute('src')).toMatch(src);
  });

  it('falls back once to the built-in logo of the theme, and a new logo_url tries again', () => {
    const { send } = showStandby({ logo_url: 'http://127.0.0.1:9/a.png', mode: 'dark' });
    fireEvent.error(logo());
    expect(logo().getAttribute('src')).toMatch(/logo-dark/);
    fireEvent.error(logo());
    expect(logo().getAttribute('src')).toMatch(/logo-dark/);
    send('config', { ads_status: false, logo_url: 'http://127.0.0.1:9/b.png', mode: 'dark' });
    expect(logo()).toHaveAttribute('src', hostPicture('http://127.0.0.1:9/b.png'));
  });

  // Trying the failed address again would show the browser's broken-image
  // frame (and grow the header) until the next screen change.
  it("a theme change does not try a logo that failed again: the new theme's built-in logo shows at once", () => {
    const { send } = showStandby({ logo_url: 'http://127.0.0.1:9/a.png', mode: 'light' });
    fireEvent.error(logo());
    expect(logo().getAttribute('src')).toMatch(/logo-light/);
    send('config', { ads_status: false, logo_url: 'http://127.0.0.1:9/a.png', mode: 'dark' });
    expect(logo().getAttribute('src')).toMatch(/logo-dark/);
  });
});

describe('number plate', () => {
  it.each([
    ['b1234xyz', 'b1234xyz'],
    [undefined, ''],
  ])('%j shows %j in capitals, the plate drawn even when empty', (number, text) => {
    render(<NumberPlate number={number} />);
    const inner = screen.getByTestId('plate').firstElementChild!;
    expect(inner.textContent).toBe(text);
    expect(inner).toHaveClass('uppercase');
  });
});

describe('camera tile', () => {
  const picture = () => screen.getByAltText('Camera 1');
  const hidden = () => expect(picture()).toHaveClass('invisible');
  const visible = (src: string) => {
    expect(picture()).toHaveAttribute('src', src);
    expect(picture()).not.toHaveClass('invisible');
  };
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const later = (ms = 0) => act(() => void vi.advanceTimersByTime(ms));

  it('shows the fallback for an empty reference and after an error, and tries a new reference', () => {
    const { rerender } = render(<CameraTile src="" alt="Camera 1" />);
    expect(picture().getAttribute('src')).toMatch(/img-cam-fallback/);

    rerender(<CameraTile src="http://127.0.0.1:9/a.jpg" alt="Camera 1" />);
    expect(picture()).toHaveAttribute('src', hostPicture('http://127.0.0.1:9/a.jpg'));
    expect(picture()).toHaveAttribute('loading', 'lazy');
    fireEvent.error(picture());
    expect(picture().getAttribute('src')).toMatch(/img-cam-fallback/);
    expect(picture()).toHaveClass('object-contain');

    // Same reference again: no retry.
    rerender(<CameraTile src="http://127.0.0.1:9/a.jpg" alt="Camera 1" />);
    later(PICTURE_DELAY_LIMIT_MS);
    expect(picture().getAttribute('src')).toMatch(/img-cam-fallback/);

    rerender(<CameraTile src="http://127.0.0.1:9/b.jpg" alt="Camera 1" />);
    fireEvent.load(picture());
    visible(hostPicture('http://127.0.0.1:9/b.jpg'));
    rerender(<CameraTile src="http://127.0.0.1:9/a.jpg" alt="Camera 1" />);
    fireEvent.load(picture());
    visible(hostPicture('http://127.0.0.1:9/a.jpg'));
  });

  it('keeps a picture hidden until it has arrived, and never shows the one before', () => {
    const { rerender } = render(<CameraTile src="data:image/jpeg;base64,AAAA" alt="Camera 1" />);
    hidden();
    fireEvent.load(picture());
    visible('data:image/jpeg;base64,AAAA');

    // The next vehicle: its picture is loaded hidden in place of the last one.
    rerender(<CameraTile src="data:image/jpeg;base64,BBBB" alt="Camera 1" />);
    expect(picture()).toHaveAttribute('src', 'data:image/jpeg;base64,BBBB');
    hidden();
    const late = picture();
    rerender(<CameraTile src="data:image/jpeg;base64,CCCC" alt="Camera 1" />);
    fireEvent.load(late);
    hidden();
    fireEvent.load(picture());
    visible('data:image/jpeg;base64,CCCC');
  });

  it('shows the picture after a while when it never arrives', () => {
    render(<CameraTile src="data:image/jpeg;base64,AAAA" alt="Camera 1" />);
    later(PICTURE_DELAY_LIMIT_MS - 1);
    hidden();
    later(1);
    visible('data:image/jpeg;base64,AAAA');
  });
});

describe('QR symbol', () => {
  // Side of a symbol of version v: 17 + 4v modules.
  it.each([
    ['twenty upper-case letters, byte mode needs version 2', 'ABCDEFGHIJKLMNOPQRST', 25],
    ['seventeen bytes fit version 1 at level L', '0123456789abcdefg', 21],
    ['the largest text at level L, version 40', 'x'.repeat(2953), 177],
    ['one byte more does not fit', 'x'.repeat(2954), null],
    ['empty', '', null],
  ])('%s', (_, text, side) => {
    expect(encodeQr(text)?.size ?? null).toBe(side);
  });

  it.each([
    ['ASCII', 'ABC', [0x41, 0x42, 0x43]],
    ['Latin-1, one byte per character', 'Café', [0x43, 0x61, 0x66, 0xe9]],
    ['up to U+00FF', '\u00ff\u00a0', [0xff, 0xa0]],
    ['a character above U+00FF turns the whole text to UTF-8', 'é€', [0xc3, 0xa9, 0xe2, 0x82, 0xac]],
  ])('bytes of %s', (_, text, bytes) => {
    expect([...qrBytes(text)]).toEqual(bytes);
  });

  it('seventeen Latin-1 characters still fit version 1, as seventeen bytes do', () => {
    expect(encodeQr('é'.repeat(17))?.size).toBe(21);
    expect(encodeQr('é'.repeat(18))?.size).toBe(25);
  });

  // Symbols just over 50 % dark score nothing for their balance; the
  // library's own ranking charged them 10 points and picked mask 6 here.
  it('picks the mask by the standard penalty rules', () => {
    expect(encodeQr('00020101021206324766791927994ID.CO.QRIS.WWWxxxxxxxxxxxxxxxxx107')?.mask).toBe(2);
  });

  // Where both rankings agree, which they do for almost every text, the
  // symbol is the one the library has always drawn: same version, same mask.
  it.each([
    '00020101021126610016ID.CO.QRIS.WWW0215ID1020000000000303UMI6304ABCD',
    `00020101021126610016ID.CO.QRIS.WWW5912Toko "Kita" & <Co>6007Jakarta${'0123456789abcdef'.repeat(20)}6304ZZ`,
    'ABC123',
  ])('ASCII %s is drawn as before', (text) => {
    const before = QRCode.create([{ data: text, mode: 'byte' }], { errorCorrectionLevel: 'L' });
    expect(encodeQr(text)).toMatchObject({ size: before.modules.size, mask: before.maskPattern });
  });
});

import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { hostPicture, renderScreen } from '../test/page';
import { Alert } from './Alert';
import { GateIn } from './GateIn';
import { GateOut } from './GateOut';
import { Payment } from './Payment';
import { Standby } from './Standby';
import { Wait } from './Wait';

const heading = () => screen.getAllByRole('heading', { level: 1 }).map((h) => h.textContent);

describe('standby', () => {
  it.each([[{}], [{ message: 'ignored', anything: 1 }]])('shows logo, date and time whatever the payload %j', (p) => {
    renderScreen(Standby, p);
    expect(screen.getByAltText('Logo')).toBeInTheDocument();
    expect(screen.queryByRole('heading')).toBeNull();
    expect(document.body.textContent).toMatch(/\d{2}:\d{2}:\d{2}/);
    expect(document.body.textContent).not.toContain('ignored');
  });
});

describe('clocks', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['standby', Standby, {}],
    ['wait (screen header)', Wait, { message: 'Mohon Tunggu', custom_code: '1' }],
  ])('%s: date and time tick every second and survive a redraw in place', (_, Screen, payload) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 9, 31, 23, 59, 58));
    const { update } = renderScreen(Screen, payload);
    expect(screen.getByText('31 Oktober 2025')).toBeInTheDocument();
    expect(screen.getByText('23:59:58')).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText('23:59:59')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText('00:00:00')).toBeInTheDocument();
    expect(screen.getByText('1 November 2025')).toBeInTheDocument();

    update({ ...payload });
    expect(screen.getByText('00:00:00')).toBeInTheDocument();
    expect(screen.getByText('1 November 2025')).toBeInTheDocument();
    expect(screen.queryByText('23:59:58')).toBeNull();
  });
});

describe('wait and alert', () => {
  it('wait: loader, the message on two lines and the code unchanged', () => {
    renderScreen(Wait, { message: 'Mohon Tunggu\\nProcessing your request', custom_code: '123' });
    expect(screen.getByTestId('loader')).toBeInTheDocument();
    expect(heading()).toEqual(['Mohon Tunggu\nProcessing your request']);
    expect(screen.getByText('123').tagName).toBe('P');
  });

  it('alert: the icon only for a non-empty icon_url, gone after an error, back for a new one', () => {
    const { update } = renderScreen(Alert, { message: 'ERROR\\nGate', custom_code: 'E1' });
    expect(screen.queryByAltText('Alert Icon')).toBeNull();
    expect(screen.queryByTestId('loader')).toBeNull();

    update({ message: 'ERROR', icon_url: '' });
    expect(screen.queryByAltText('Alert Icon')).toBeNull();

    update({ message: 'ERROR', icon_url: 'http://127.0.0.1:9/i.png' });
    fireEvent.error(screen.getByAltText('Alert Icon'));
    expect(screen.queryByAltText('Alert Icon')).toBeNull();
    expect(heading()).toEqual(['ERROR']);

    update({ message: 'Second', custom_code: 'E2', icon_url: 'http://127.0.0.1:9/j.png' });
    expect(screen.getByAltText('Alert Icon')).toHaveAttribute('src', hostPicture('http://127.0.0.1:9/j.png'));
    expect(heading()).toEqual(['Second']);
    expect(screen.getByText('E2')).toBeInTheDocument();
  });
});

describe('payment', () => {
  const base = {
    message: 'Silahkan Melakukan Pembayaran',
    license_plate: 'B1234XYZ',
    time_in: '30 Oktober 2025 06:40:55',
    time_out: '30 Oktober 2025 17:15:36',
    price: 'Rp 15.000',
    fine: 'Rp 5.000',
    qris_message: 'Scan QR untuk\\nPembayaran',
    total_price: 'Rp 20.000',
    duration: '1 jam, 30 menit, 3 detik',
  };
  const box = () => screen.getByTestId('qr-box');

  it.each([
    ['loading', 'spinner', false],
    ['unavailable', 'cross', false],
    ['00020101021126610016ID.CO.QRIS.WWW', 'code', true],
    ['x'.repeat(3000), 'cross', false],
    ['', 'nothing', false],
  ])('qris %j shows %s, total under the box: %s', (qris, shows, total) => {
    renderScreen(Payment, { ...base, qris });
    const inBox = {
      spinner: within(box()).queryByRole('status'),
      cross: within(box()).queryByAltText('unavailable'),
      code: within(box()).queryByTestId('qr-code'),
    };
    for (const [kind, element] of Object.entries(inBox)) {
      expect(element !== null, kind).toBe(kind === shows);
    }
    expect(screen.queryByTestId('qr-total') !== null).toBe(total);
    // total_price stands in the Total row in every case, and twice with a code
    expect(screen.getAllByText('Rp 20.000')).toHaveLength(total ? 2 : 1);
  });

  // That no one sees the text (it is one pixel wide) is for a real browser to
  // show: tests/browser/layout.test.mjs.
  it('the spinner says "Loading..." to assistive technology', () => {
    renderScreen(Payment, { ...base, qris: 'loading' });
    expect(screen.getByRole('status')).toHaveTextContent('Loading...');
  });

  it('caption on two lines above the box, none for an empty qris_message', () => {
    const { update } = renderScreen(Payment, { ...base, qris: 'loading' });
    const column = screen.getByTestId('qr-column');
    expect(column.firstElementChild!.textContent).toBe('Scan QR untuk\nPembayaran');
    update({ ...base, qris: 'loading', qris_message: '' });
    expect(column.firstElementChild).toBe(box());
  });

  it('fare table rows and brand logos in order; a new payload redraws in place', () => {
    const { update } = renderScreen(Payment, { ...base, qris: 'loading' });
    const rows = [...screen.getByTestId('fare-box').querySelectorAll('tr')].map((tr) =>
      [...tr.cells].map((td) => td.textContent),
    );
    expect(rows).toEqual([
      ['Jam Masuk', ':', base.time_in],
      ['Jam Keluar', ':', base.time_out],
      ['Durasi Parkir', ':', base.duration],
      ['Biaya', ':', base.price],
      ['Denda', ':', base.fine],
      ['Total', ':', base.total_price],
    ]);
    const brands = within(screen.getByTestId('brand-row'))
      .getAllByRole('img')
      .map((i) => i.getAttribute('alt'));
    expect(brands).toEqual(['QRIS', 'E-Money', 'Flazz', 'Brizzi', 'Tapcash']);

    update({ ...base, qris: 'ABC123', license_plate: 'D 1 X' });
    expect(within(box()).getByTestId('qr-code')).toBeInTheDocument();
    expect(screen.getByTestId('plate')).toHaveTextContent('D 1 X');
  });
});

describe('gate in and gate out', () => {
  const cameras = () => ['Camera 1', 'Camera 2', 'Camera 3'].map((alt) => screen.getByAltText(alt).getAttribute('src'));

  it.each([
    [undefined, ['Selamat Datang\nSilahkan']],
    ['', ['Selamat Datang\nSilahkan']],
    ['Budi\\nSantoso', ['Selamat Datang\nSilahkan', 'Budi\\nSantoso']],
  ])('gate in with member_name %j', async (member_name, titles) => {
    renderScreen(GateIn, {
      message: 'Selamat Datang\\nSilahkan',
      member_name,
      license_plate: 'b 1 x',
      time_in: '30 Oktober 2025 06:40:55',
      image_1: 'data:image/png;base64,AA',
      image_2: 'http://127.0.0.1:9/2.jpg',
      image_3: '',
    });
    expect(heading()).toEqual(titles);
    expect(screen.getByTestId('time-in')).toHaveTextContent('30 Oktober 2025 06:40:55');
    // The pictures once decoded.
    await act(async () => {});
    const [one, two, three] = cameras();
    expect([one, two]).toEqual(['data:image/png;base64,AA', hostPicture('http://127.0.0.1:9/2.jpg')]);
    expect(three).toMatch(/img-cam-fallback/);
  });

  const gateOut = {
    message: 'Pembayaran Berhasil, Selamat Jalan!',
    license_plate: 'B1234XYZ',
    time_in: 'in',
    time_out: 'out',
    price: 'Rp 15.000',
    total_price: 'Rp 20.000',
    duration: '2 jam',
  };
  const tables = () =>
    [...screen.getByTestId('summary').querySelectorAll('table')].map((t) =>
      [...t.rows].map((tr) => [...tr.cells].map((td) => td.textContent)),
    );

  it.each([
    [undefined, 2],
    ['', 2],
    ['Rp 100.000', 3],
  ])('gate out with prepaid_balance %j has %d summary tables', (prepaid_balance, count) => {
    renderScreen(GateOut, { ...gateOut, prepaid_balance });
    const shown = tables();
    expect(shown).toHaveLength(count);
    expect(shown[0]).toEqual([
      ['Jam Masuk', ':', 'in'],
      ['Keluar', ':', 'out'],
    ]);
    expect(shown[1]).toEqual([
      ['Durasi Parkir', ':', '2 jam'],
      ['Biaya', ':', 'Rp 20.000'],
    ]);
    if (count === 3) {
      expect(shown[2]).toEqual([
        ['Sisa Saldo', ':', 'Rp 100.000'],
        ['\u00a0', '\u00a0', '\u00a0'],
      ]);
    }
    expect(screen.queryByText('Rp 15.000')).toBeNull();
    expect(cameras().every((src) => /img-cam-fallback/.test(src!))).toBe(true);
  });
});

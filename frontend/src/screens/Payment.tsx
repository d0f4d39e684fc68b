import { useMemo } from 'react';
import clsx from 'clsx';
import qrisLogo from '../assets/qris.svg';
import eMoneyLogo from '../assets/e-money.svg';
import flazzLogo from '../assets/flazz.svg';
import brizziLogo from '../assets/brizzi.svg';
import tapcashLogo from '../assets/tapcash.svg';
import cross from '../assets/x.svg';
import { NumberPlate } from '../blocks/NumberPlate';
import { QrCode } from '../blocks/QrCode';
import { ScreenHeader } from '../blocks/ScreenHeader';
import { ScreenTitle } from '../blocks/ScreenTitle';
import { encodeQr } from '../blocks/qr';
import { withLineBreaks } from '../blocks/lineBreaks';
import { usePayload } from '../shell/payload';
import type { PaymentData } from '../types';
import { FareTable } from './FareTable';

const BRANDS = [
  [qrisLogo, 'QRIS'],
  [eMoneyLogo, 'E-Money'],
  [flazzLogo, 'Flazz'],
  [brizziLogo, 'Brizzi'],
  [tapcashLogo, 'Tapcash'],
] as const;

export function Payment() {
  const p = usePayload<PaymentData>();
  const qris = p.qris ?? '';
  const isPlaceholder = qris === 'loading' || qris === 'unavailable';
  const symbol = useMemo(() => (isPlaceholder ? null : encodeQr(qris)), [qris, isPlaceholder]);
  // A text too long for any symbol shows the same cross as "unavailable".
  const unavailable = qris === 'unavailable' || (!isPlaceholder && qris !== '' && !symbol);
  const caption = withLineBreaks(p.qris_message);

  let content = null;
  if (qris === 'loading') {
    content = (
      <div className="qr-spinner" role="status">
        <span className="sr-only">Loading...</span>
      </div>
    );
  } else if (unavailable) {
    content = <img src={cross} alt="unavailable" className="size-20" />;
  } else if (symbol) {
    content = <QrCode symbol={symbol} />;
  }

  return (
    <div className="flex size-full min-h-0 flex-col text-(--foreground)">
      <ScreenHeader />
      <ScreenTitle text={withLineBreaks(p.message)} />
      {/* Portrait: the QR code and the total above, the details below. */}
      <div
        className="my-auto flex w-full items-center justify-evenly portrait:flex-col portrait:gap-6"
        data-testid="payment-row"
      >
        <div className="flex w-fit flex-col items-center gap-3 p-3" data-testid="qr-column">
          {caption ? <p className="text-center text-2xl wrap-anywhere whitespace-pre-line">{caption}</p> : null}
          <div
            className={clsx(
              'flex items-center justify-center rounded-xl border-[0.0625rem] border-black bg-white portrait:[--qr-side:20rem]',
              symbol ? 'p-5' : 'p-20',
            )}
            data-testid="qr-box"
          >
            {content}
          </div>
          {symbol ? (
            <p className="text-4xl leading-10 font-semibold" data-testid="qr-total">
              {p.total_price}
            </p>
          ) : null}
        </div>
        <div className="flex shrink-0 items-center self-stretch portrait:justify-center">
          <div
            className="h-[90%] w-0 border-[0.0625rem] border-(--foreground) portrait:h-0 portrait:w-[90%]"
            data-testid="divider"
          />
        </div>
        {/* The details keep their width; a long caption wraps instead. */}
        <div className="flex shrink-0 flex-col items-start justify-evenly gap-3 portrait:items-center">
          <NumberPlate number={p.license_plate} />
          <div
            className="rounded-lg p-2 text-left text-base portrait:text-xl dark:bg-[#ffffff1a]"
            data-testid="fare-box"
          >
            <FareTable
              rows={[
                ['Jam Masuk', p.time_in],
                ['Jam Keluar', p.time_out],
                ['Durasi Parkir', p.duration],
                ['Biaya', p.price],
                ['Denda', p.fine],
                ['Total', p.total_price],
              ]}
              cellClassName="p-[0.1875rem]"
            />
          </div>
          <div
            className="flex w-full items-center justify-center gap-7 rounded-xl p-2 dark:bg-white"
            data-testid="brand-row"
          >
            {BRANDS.map(([src, alt]) => (
              <img key={alt} src={src} alt={alt} className="w-8 portrait:w-12" />
            ))}
          </div>
        </div>
      </div>
    </div>
  );
}

import { memo } from 'react';
import clsx from 'clsx';
import { version } from '../../package.json';
import type { IndicatorData } from '../types';

// The page's version is its package's, which is also the program's.
const PAGE_VERSION = version;

export type IndicatorState = IndicatorData & { backend?: boolean };

export const LAMPS: ReadonlyArray<readonly [label: string, key: keyof IndicatorState]> = [
  ['Button1', 'button_1'],
  ['Button2', 'button_2'],
  ['Loop1', 'loop_1'],
  ['Loop2', 'loop_2'],
  ['LimitT', 'limit_top'],
  ['LimitB', 'limit_bottom'],
  ['Payment', 'payment_reader'],
  ['QRCode', 'qr_reader'],
  ['Printer', 'printer'],
  ['Network', 'network'],
  ['Backend', 'backend'],
];

// The page's own version, then a bar and the controller's version when the
// controller sent one. The blanks collapse to three widths before the bar and
// two after it.
export function versionText(controllerVersion: unknown): string {
  const known = typeof controllerVersion === 'string' && controllerVersion !== '';
  return (
    `v${PAGE_VERSION} ` + '\u00a0' + (known ? ' | ' : '') + ' ' + '\u00a0' + (known ? `v${controllerVersion}` : '')
  );
}

export const StatusStrip = memo(function StatusStrip({ indicator }: { indicator: IndicatorState }) {
  return (
    <footer className="flex w-full shrink-0 items-center justify-between bg-black px-10 pt-2 pb-10">
      <span className="text-xs text-white" data-testid="version">
        {versionText(indicator.version)}
      </span>
      {/* One row of lamps, or two where the window is too narrow for one. */}
      <div className="flex flex-wrap justify-end gap-3">
        {LAMPS.map(([label, key]) => (
          <div key={label} className="flex w-fit flex-col items-center gap-0.5" data-testid={`lamp-${label}`}>
            <span
              className={clsx('size-2 rounded-full', indicator[key] === true ? 'bg-[#22c55e]' : 'bg-[#ef4444]')}
              data-on={indicator[key] === true}
            />
            <span className="text-[0.4375rem] font-light text-white">{label}</span>
          </div>
        ))}
      </div>
    </footer>
  );
});

import type { QrSymbol } from './qr';

// Each module at least this many screen pixels: a phone camera reads a
// symbol of small modules unreliably, and a small window (or a long text's
// many modules) would otherwise shrink them below it.
const MIN_MODULE_PX = 3;

// 11.25 rem (180 px at the design size) unless the box asks for another side
// (--qr-side), one unit square per module, no quiet zone: the white padding of
// the surrounding box serves as one.
export function QrCode({ symbol }: { symbol: QrSymbol }) {
  const side = `max(var(--qr-side, 11.25rem), ${symbol.size * MIN_MODULE_PX}px)`;
  return (
    <svg
      style={{ width: side, height: side }}
      viewBox={`0 0 ${symbol.size} ${symbol.size}`}
      shapeRendering="crispEdges"
      role="img"
      aria-label="QR code"
      data-testid="qr-code"
    >
      <rect width={symbol.size} height={symbol.size} fill="#FFFFFF" />
      <path d={symbol.path} fill="#000000" />
    </svg>
  );
}

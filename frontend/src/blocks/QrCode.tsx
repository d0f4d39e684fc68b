import type { QrSymbol } from './qr';

// 180 x 180 px, one unit square per module, no quiet zone: the white padding
// of the surrounding box serves as one.
export function QrCode({ symbol }: { symbol: QrSymbol }) {
  return (
    <svg
      width={180}
      height={180}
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

import QRCode from 'qrcode/lib/core/qrcode.js';

export interface QrSymbol {
  size: number;
  // One SVG path drawing every dark module as a unit square.
  path: string;
}

// The text as a QR Code symbol in byte mode (UTF-8, so one byte per character
// for the ASCII of QRIS payloads), error correction level L, the smallest
// version that holds it and the mask with the lowest penalty. Null when the
// text is empty or too long for any symbol.
export function encodeQr(text: string): QrSymbol | null {
  if (!text) return null;
  let symbol;
  try {
    symbol = QRCode.create([{ data: text, mode: 'byte' }], { errorCorrectionLevel: 'L' });
  } catch {
    return null;
  }
  const { size, data } = symbol.modules;
  let path = '';
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; ) {
      if (!data[y * size + x]) {
        x++;
        continue;
      }
      const start = x;
      while (x < size && data[y * size + x]) x++;
      path += `M${start} ${y}h${x - start}v1h${start - x}z`;
    }
  }
  return { size, path };
}

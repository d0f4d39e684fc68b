import QRCode from 'qrcode/lib/core/qrcode.js';
import MaskPattern from 'qrcode/lib/core/mask-pattern.js';

export interface QrSymbol {
  size: number;
  mask: number;
  // One SVG path drawing every dark module as a unit square.
  path: string;
}

type Modules = ReturnType<typeof QRCode.create>['modules'];

const MASKS = [0, 1, 2, 3, 4, 5, 6, 7];
const N4 = 10;

// The bytes of the text in byte mode: one byte per character (ISO 8859-1,
// what readers assume for byte mode without an ECI) when every character
// fits in one. A character above U+00FF has no such byte; rather than lose
// it, such a text is written in UTF-8, which readers recognise and decode
// back to the same text.
export function qrBytes(text: string): Uint8Array {
  const codes = Array.from(text, (character) => character.codePointAt(0)!);
  if (codes.every((code) => code <= 0xff)) return Uint8Array.from(codes);
  return new TextEncoder().encode(text);
}

// Rule 4 of the mask evaluation: 10 points for every full 5 % step by which
// the share of dark modules lies away from 50 % (45-55 % scores nothing).
// The library's own count rounds up, so a symbol just over 50 % dark lost to
// masks the standard ranks below it.
function balancePenalty(modules: Modules): number {
  const dark = modules.data.reduce((sum: number, module: number) => sum + module, 0);
  const total = modules.data.length;
  return Math.floor(Math.abs(dark * 20 - total * 10) / total) * N4;
}

const penalty = (modules: Modules) =>
  MaskPattern.getPenaltyN1(modules) +
  MaskPattern.getPenaltyN2(modules) +
  MaskPattern.getPenaltyN3(modules) +
  balancePenalty(modules);

// One SVG path of unit squares, a run of dark modules in a row at a time.
function darkModulesPath({ size, data }: Modules): string {
  let path = '';
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size;) {
      if (!data[y * size + x]) {
        x++;
        continue;
      }
      const start = x;
      while (x < size && data[y * size + x]) x++;
      path += `M${start} ${y}h${x - start}v1h${start - x}z`;
    }
  }
  return path;
}

// The text as a QR Code symbol in byte mode, error correction level L, the
// smallest version that holds it, and of the eight masks the one with the
// lowest penalty (the first on a tie). Null when the text is empty or too
// long for any symbol.
export function encodeQr(text: string): QrSymbol | null {
  if (!text) return null;
  const segments = [{ data: qrBytes(text), mode: 'byte' as const }];
  let best: { symbol: ReturnType<typeof QRCode.create>; penalty: number } | null = null;
  try {
    for (const maskPattern of MASKS) {
      const symbol = QRCode.create(segments, { errorCorrectionLevel: 'L', maskPattern, version: best?.symbol.version });
      const score = penalty(symbol.modules);
      if (!best || score < best.penalty) best = { symbol, penalty: score };
    }
  } catch {
    return null;
  }
  const { modules, maskPattern } = best!.symbol;
  return { size: modules.size, mask: maskPattern, path: darkModulesPath(modules) };
}

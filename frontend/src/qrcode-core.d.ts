// The encoder core of the qrcode package, without its canvas and file output.
declare module 'qrcode/lib/core/qrcode.js' {
  interface Segment {
    data: string | Uint8Array;
    mode: 'byte' | 'alphanumeric' | 'numeric' | 'kanji';
  }
  interface QRCodeSymbol {
    modules: { size: number; data: Uint8Array };
    version: number;
    maskPattern: number;
    errorCorrectionLevel: { bit: number };
    segments: Array<{ mode: { id: string } }>;
  }
  const QRCode: {
    create(data: string | Segment[], options?: { errorCorrectionLevel?: 'L' | 'M' | 'Q' | 'H' }): QRCodeSymbol;
  };
  export default QRCode;
}

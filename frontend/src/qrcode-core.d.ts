// The encoder core of the qrcode package, without its canvas and file output.
declare module 'qrcode/lib/core/qrcode.js' {
  interface Segment {
    data: string | Uint8Array;
    mode: 'byte' | 'alphanumeric' | 'numeric' | 'kanji';
  }
  interface Modules {
    size: number;
    data: Uint8Array;
    get(row: number, col: number): number;
  }
  interface QRCodeSymbol {
    modules: Modules;
    version: number;
    maskPattern: number;
    errorCorrectionLevel: { bit: number };
    segments: Array<{ mode: { id: string } }>;
  }
  const QRCode: {
    create(
      data: string | Segment[],
      options?: { errorCorrectionLevel?: 'L' | 'M' | 'Q' | 'H'; maskPattern?: number; version?: number },
    ): QRCodeSymbol;
  };
  export default QRCode;
}

// The penalty rules with which the encoder ranks the eight masks.
declare module 'qrcode/lib/core/mask-pattern.js' {
  import type QRCode from 'qrcode/lib/core/qrcode.js';
  type Modules = ReturnType<typeof QRCode.create>['modules'];
  const MaskPattern: {
    getPenaltyN1(modules: Modules): number;
    getPenaltyN2(modules: Modules): number;
    getPenaltyN3(modules: Modules): number;
  };
  export default MaskPattern;
}

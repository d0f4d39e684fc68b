import clsx from 'clsx';
import { useEffect, useRef, useState } from 'react';
import fallback from '../assets/img-cam-fallback.svg';
import { pictureSource } from '../api';

// One camera picture in a 16:9 tile. A picture that fails shows the fallback
// until the tile is given a different reference.
//
// Camera pictures are large JPEGs, and WebKit decodes a picture on the page's
// main thread when it first paints it, whatever `decoding` says: three of them
// held the frame with the next vehicle's plate and texts, or the screen's fade,
// for about 100 ms. So the tile asks for its picture at its own width in
// device pixels (the host serves the camera pictures it keeps made that
// small, which WebKit decodes in a millisecond or two), and keeps the picture
// hidden until it has arrived: the plate and texts are painted meanwhile, and
// the tile never shows the vehicle before beside the new plate. A picture
// that never arrives (a picture host that stalls) is shown after a while
// anyway, so no tile waits for ever.
export const PICTURE_DELAY_LIMIT_MS = 500;

interface Picture {
  reference: string;
  // Where it is loaded from, chosen once the tile's width is known.
  source: string;
  arrived: boolean;
  failed: boolean;
}

export function CameraTile({ src, alt }: { src?: string; alt: string }) {
  const wanted = src ?? '';
  const box = useRef<HTMLDivElement>(null);
  const [picture, setPicture] = useState<Picture | null>(null);
  const current = picture?.reference === wanted ? picture : null;
  useEffect(() => {
    if (current) return;
    const width = (box.current?.getBoundingClientRect().width ?? 0) * window.devicePixelRatio;
    setPicture({ reference: wanted, source: wanted && pictureSource(wanted, width), arrived: !wanted, failed: false });
  }, [current, wanted]);
  // Settles the picture from `source` only: a late event of a picture
  // replaced since changes nothing.
  const settle = (source: string, failed: boolean) =>
    setPicture((p) => (p && p.source === source ? { ...p, arrived: true, failed: p.failed || failed } : p));
  useEffect(() => {
    if (!current || current.arrived) return;
    const backstop = window.setTimeout(() => settle(current.source, false), PICTURE_DELAY_LIMIT_MS);
    return () => clearTimeout(backstop);
  }, [current]);

  let shown = null;
  if (current?.failed) {
    shown = <img src={fallback} alt={alt} loading="lazy" className="size-full rounded-lg object-contain" />;
  } else if (current && !current.reference) {
    shown = <img src={fallback} alt={alt} loading="lazy" className="max-h-full w-full rounded-lg" />;
  } else if (current) {
    const source = current.source;
    shown = (
      <img
        src={source}
        alt={alt}
        loading="lazy"
        decoding="async"
        className={clsx('max-h-full w-full rounded-lg', !current.arrived && 'invisible')}
        onLoad={() => settle(source, false)}
        onError={() => settle(source, true)}
      />
    );
  }

  return (
    <div
      ref={box}
      className="flex aspect-video h-full items-center justify-center rounded-lg bg-[#E5E5E5] portrait:h-[min((100cqh-3.5rem)/3,100cqw*9/16)] portrait:shrink-0"
    >
      {shown}
    </div>
  );
}

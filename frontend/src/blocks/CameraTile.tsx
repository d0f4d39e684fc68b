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
// small), and shows it only once a copy of it that is not in the page has been
// decoded; the tile's own picture then finds it in the page's picture cache.
// Meanwhile the tile stays empty, never showing the vehicle before beside the
// new plate. A decode that never ends (a page that is not being painted, a
// picture host that stalls) gives way after a while, so no tile stays empty.
export const PICTURE_DELAY_LIMIT_MS = 500;

export function CameraTile({ src, alt }: { src?: string; alt: string }) {
  const wanted = src ?? '';
  const box = useRef<HTMLDivElement>(null);
  // The reference the tile shows and where its picture comes from; null
  // while its first picture is decoding.
  const [shown, setShown] = useState<{ reference: string | null; source: string }>({
    reference: wanted ? null : '',
    source: '',
  });
  const reference = shown.reference;
  useEffect(() => {
    if (reference === wanted) return;
    if (!wanted) {
      setShown({ reference: wanted, source: '' });
      return;
    }
    const width = (box.current?.getBoundingClientRect().width ?? 0) * window.devicePixelRatio;
    const source = pictureSource(wanted, width);
    let current = true;
    const show = () => {
      if (current) setShown({ reference: wanted, source });
    };
    // A picture that fails to decode is shown too: the tile's own picture
    // then reports the failure. Without decode() (an old engine) it is shown
    // at once.
    const copy = new Image();
    copy.src = source;
    const ready = typeof copy.decode === 'function' ? copy.decode().catch(() => {}) : Promise.resolve();
    void ready.then(show);
    const backstop = window.setTimeout(show, PICTURE_DELAY_LIMIT_MS);
    return () => {
      current = false;
      clearTimeout(backstop);
    };
  }, [reference, wanted]);
  const [state, setState] = useState({ reference, failed: false });
  let failed = state.failed;
  if (state.reference !== reference) {
    setState({ reference, failed: false });
    failed = false;
  }

  let picture;
  if (failed) {
    picture = <img src={fallback} alt={alt} loading="lazy" className="size-full rounded-lg object-contain" />;
  } else if (reference !== wanted) {
    picture = null;
  } else if (reference) {
    picture = (
      <img
        src={shown.source}
        alt={alt}
        loading="lazy"
        decoding="async"
        className="max-h-full w-full rounded-lg"
        onError={() => setState({ reference, failed: true })}
      />
    );
  } else {
    picture = <img src={fallback} alt={alt} loading="lazy" className="max-h-full w-full rounded-lg" />;
  }

  return (
    <div
      ref={box}
      className="flex aspect-video h-full items-center justify-center rounded-lg bg-[#E5E5E5] portrait:h-[min((100cqh-3.5rem)/3,100cqw*9/16)] portrait:shrink-0"
    >
      {picture}
    </div>
  );
}

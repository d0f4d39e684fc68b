import { useEffect, useState } from 'react';
import fallback from '../assets/img-cam-fallback.svg';
import { pictureSource } from '../api';

// One camera picture in a 16:9 tile. A picture that fails shows the fallback
// until the tile is given a different reference.
//
// Camera pictures are large JPEGs, and WebKit decodes them on the page's main
// thread when it first paints them, whatever `decoding` says: three of them
// held the frame with the next vehicle's plate and texts for about 100 ms. So
// a tile that is already showing takes a new reference only once a frame
// without it has been painted, and stays empty until then, never showing the
// vehicle before beside the new plate. A tile that appears with its screen
// shows its picture at once (the screen fades in meanwhile).
export const PICTURE_DELAY_LIMIT_MS = 250;

export function CameraTile({ src, alt }: { src?: string; alt: string }) {
  const wanted = src ?? '';
  const [reference, setReference] = useState(wanted);
  useEffect(() => {
    if (reference === wanted) return;
    // The frame callback runs before that frame is painted, the timer after
    // it. A page that is not being painted gets no frames: the picture is
    // set anyway after a while, so the tile never stays empty.
    const show = () => setReference(wanted);
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(show);
    });
    const backstop = window.setTimeout(show, PICTURE_DELAY_LIMIT_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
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
        src={pictureSource(reference)}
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
    <div className="flex aspect-video h-full items-center justify-center rounded-lg bg-[#E5E5E5] portrait:h-[min((100cqh-3.5rem)/3,100cqw*9/16)] portrait:shrink-0">
      {picture}
    </div>
  );
}

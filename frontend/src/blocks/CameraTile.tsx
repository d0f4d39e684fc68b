import { useState } from 'react';
import fallback from '../assets/img-cam-fallback.svg';
import { pictureSource } from '../api';

// One camera picture in a 16:9 tile. A picture that fails shows the fallback
// until the tile is given a different reference. Camera pictures are large
// JPEGs: they are decoded off the page's main thread, so the plate and the
// texts of the screen are painted without waiting for them.
export function CameraTile({ src, alt }: { src?: string; alt: string }) {
  const reference = src ?? '';
  const [state, setState] = useState({ reference, failed: false });
  let failed = state.failed;
  if (state.reference !== reference) {
    setState({ reference, failed: false });
    failed = false;
  }

  let picture;
  if (failed) {
    picture = <img src={fallback} alt={alt} loading="lazy" className="size-full rounded-lg object-contain" />;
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

  return <div className="flex aspect-video h-full items-center justify-center rounded-lg bg-[#E5E5E5]">{picture}</div>;
}

import { useEffect, useRef } from 'react';

// The background picture behind every screen, stretched to the window. It is
// drawn once into a canvas the window's size in device pixels, again only when
// the window or the picture changes. An <img> stretched the same way would be
// scaled anew for every frame the page repaints behind a fading screen: at
// 3840 x 2160 that is 8.3 million scaled pixels per frame of the fade, which
// made the screen change finish later than the fade's own time. A canvas is
// copied as it is.
export function Backdrop({ src }: { src: string }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const picture = new Image();
    const draw = () => {
      if (!picture.complete || picture.naturalWidth === 0) return;
      const ratio = window.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(window.innerWidth * ratio));
      const height = Math.max(1, Math.round(window.innerHeight * ratio));
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== height) canvas.height = height;
      const context = canvas.getContext('2d');
      if (!context) return;
      context.imageSmoothingQuality = 'high';
      context.drawImage(picture, 0, 0, width, height);
    };
    picture.addEventListener('load', draw);
    picture.src = src;
    // The resize event comes before the next frame is laid out, so the
    // picture is drawn at the new size in the same frame.
    window.addEventListener('resize', draw);
    return () => {
      picture.removeEventListener('load', draw);
      window.removeEventListener('resize', draw);
    };
  }, [src]);

  return (
    <canvas
      ref={canvasRef}
      role="img"
      aria-label="background image"
      data-src={src}
      className="absolute top-0 left-0 -z-10 h-screen w-screen"
    />
  );
}

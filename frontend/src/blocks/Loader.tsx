import { memo, useEffect, useRef, type RefObject } from 'react';

const BARS = [0, 1, 2, 3, 4, 5, 6, 7];
export const LOADER_STEP_MS = 125;

// Opacity of bar `bar` (0 = the top one, counting clockwise) at `step` (0-7,
// one every 125 ms): each bar fades from 1 to 0.25 over one second in eight
// steps, and bar k starts its fade k steps after the top one, so the
// brightest bar moves clockwise by one place at every step.
export function barOpacity(bar: number, step: number): number {
  const age = (step - bar + BARS.length) % BARS.length;
  return 1 - (0.75 * age) / BARS.length;
}

// The bars on their 100 x 100 px square: 10 % of it wide, 35 % high, left
// edge at 50 %, top at 15 %, fully rounded ends, a 3 px shadow in black at
// 20 %. Bar k is turned by k x 45 degrees about its own middle and moved
// 130 % of its height along the turned axis, so the bars stand on a circle
// around the middle of the first bar's box.
const BAR = { width: 10, height: 35, radius: 5, left: 50, top: 15, shift: 1.3 * 35, blur: 3 };
const SHADOW = 'rgba(0, 0, 0, 0.2)';
// Each canvas covers the circle, the bars' own length and their shadows; it is
// placed at whole pixels from the square (styles.css), so the bars fall on
// the same pixels as boxes laid out on the square would.
const CANVAS = { left: -15, top: -38, size: 140 };
const CENTRE = {
  x: BAR.left + BAR.width / 2 - CANVAS.left,
  y: BAR.top + BAR.height / 2 - CANVAS.top,
};

// Canvas pixels per design pixel: the screen's pixel ratio times the scale of
// the page (its root size against the design's 16 px), so the bars stay
// sharp at every window size.
function canvasScale() {
  const rootPx = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  return ((window.devicePixelRatio || 1) * rootPx) / 16;
}

// One canvas per bar holding that bar at full opacity with its shadow, from
// which the eight pictures of the loader are composed.
function drawBarSprites(colour: string, scale: number): HTMLCanvasElement[] {
  return BARS.map((bar) => {
    const sprite = document.createElement('canvas');
    sprite.width = sprite.height = Math.round(CANVAS.size * scale);
    const context = sprite.getContext('2d');
    if (!context) return sprite;
    context.scale(scale, scale);
    context.translate(CENTRE.x, CENTRE.y);
    context.rotate((bar * Math.PI) / 4);
    context.translate(0, -BAR.shift);
    context.shadowColor = SHADOW;
    context.shadowBlur = BAR.blur;
    context.fillStyle = colour;
    context.beginPath();
    context.roundRect(-BAR.width / 2, -BAR.height / 2, BAR.width, BAR.height, BAR.radius);
    context.fill();
    return sprite;
  });
}

// Draws step `step` on its canvas: every bar with its opacity at that step.
function drawStep(canvas: HTMLCanvasElement, sprites: HTMLCanvasElement[], step: number) {
  const context = canvas.getContext('2d');
  if (!context) return;
  context.clearRect(0, 0, canvas.width, canvas.height);
  sprites.forEach((sprite, bar) => {
    context.globalAlpha = barOpacity(bar, step);
    context.drawImage(sprite, 0, 0);
  });
  context.globalAlpha = 1;
}

// The eight pictures of the loader are drawn once, each on a canvas of its
// own, when the loader starts or its colour changes; a timer then shows one
// after the other at the eight steps of each second, measured from the
// loader's start. Blurring the eight shadows at every step was most of the
// loader's cost under software rendering, and drawing on a canvas at every
// step kept WebKit's display-refresh loop running; showing a finished
// picture is one small repaint. A CSS animation would keep the refresh loop
// and the animation timeline running at every display frame. The bars'
// colour is the canvases' text colour, which follows the theme
// (styles.css): a theme change draws the pictures again.
function useSteppedBars(canvases: RefObject<(HTMLCanvasElement | null)[]>) {
  useEffect(() => {
    const frames = canvases.current.filter((canvas): canvas is HTMLCanvasElement => canvas !== null);
    if (frames.length !== BARS.length) return;
    let drawn = '';
    const draw = () => {
      const colour = getComputedStyle(frames[0]).color;
      const scale = canvasScale();
      if (`${colour} ${scale}` === drawn) return;
      drawn = `${colour} ${scale}`;
      const sprites = drawBarSprites(colour, scale);
      frames.forEach((canvas, step) => {
        canvas.width = canvas.height = Math.round(CANVAS.size * scale);
        drawStep(canvas, sprites, step);
      });
    };
    draw();
    // The class carries the theme, the style the root size (shell/scale.ts).
    const themeOrSizeChange = new MutationObserver(draw);
    themeOrSizeChange.observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'style'] });

    const start = performance.now();
    let shown = 0;
    let timer = 0;
    const tick = () => {
      const elapsed = performance.now() - start;
      const step = Math.floor(elapsed / LOADER_STEP_MS) % BARS.length;
      if (step !== shown) {
        frames[shown].style.visibility = 'hidden';
        frames[step].style.visibility = 'visible';
        shown = step;
      }
      timer = window.setTimeout(tick, LOADER_STEP_MS - (elapsed % LOADER_STEP_MS));
    };
    timer = window.setTimeout(tick, LOADER_STEP_MS);
    return () => {
      window.clearTimeout(timer);
      themeOrSizeChange.disconnect();
    };
  }, [canvases]);
}

// Eight bars on a circle: eight canvases, one per step, of which one is
// visible; their place and the bars' colours live in styles.css.
export const Loader = memo(function Loader() {
  const canvases = useRef<(HTMLCanvasElement | null)[]>([]);
  useSteppedBars(canvases);
  return (
    <div className="flex items-center justify-center">
      <div className="loader" data-testid="loader">
        {BARS.map((step) => (
          <canvas
            key={step}
            ref={(canvas) => {
              canvases.current[step] = canvas;
            }}
            aria-hidden="true"
            style={{ visibility: step === 0 ? 'visible' : 'hidden' }}
          />
        ))}
      </div>
    </div>
  );
});

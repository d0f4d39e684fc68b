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

// The bars change only at the eight steps of each second, so a timer sets
// them at those instants, measured from the loader's start. A CSS animation
// would keep WebKit's display-refresh loop and the animation timeline
// running at every display frame in between, which under software rendering
// costs far more than the eight redraws themselves.
function useSteppedBars(bars: RefObject<(HTMLDivElement | null)[]>) {
  useEffect(() => {
    const start = performance.now();
    let shown = 0;
    let timer = 0;
    const tick = () => {
      const elapsed = performance.now() - start;
      const step = Math.floor(elapsed / LOADER_STEP_MS) % BARS.length;
      if (step !== shown) {
        shown = step;
        bars.current.forEach((element, bar) => element?.style.setProperty('opacity', String(barOpacity(bar, step))));
      }
      timer = window.setTimeout(tick, LOADER_STEP_MS - (elapsed % LOADER_STEP_MS));
    };
    timer = window.setTimeout(tick, LOADER_STEP_MS);
    return () => window.clearTimeout(timer);
  }, [bars]);
}

// Eight bars on a circle; their placement and colours live in styles.css.
export const Loader = memo(function Loader() {
  const bars = useRef<(HTMLDivElement | null)[]>([]);
  useSteppedBars(bars);
  return (
    <div className="flex items-center justify-center">
      <div className="loader" data-testid="loader">
        {BARS.map((bar) => (
          <div
            key={bar}
            ref={(element) => {
              bars.current[bar] = element;
            }}
            style={{ opacity: barOpacity(bar, 0) }}
          />
        ))}
      </div>
    </div>
  );
});

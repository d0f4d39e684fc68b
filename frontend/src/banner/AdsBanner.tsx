import { useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import clsx from 'clsx';
import glyph from '../assets/no-cam.svg';
import { pictureSource } from '../api';
import { useConfig } from '../shell/ConfigProvider';
import type { ConfigData } from '../types';

const SLIDE_DELAY_MS = 10000;
const SLIDE_MS = 300;
const MAX_WIDTH = 1237;
const MAX_HEIGHT = 103;

const capped = (value: number | undefined, max: number) =>
  typeof value === 'number' && value > 0 ? Math.min(value, max) : max;

// Banner sizes are given in design pixels and scale with the page like every
// other length (16 px per rem at the design size). No banner is wider than the
// content area it stands in (narrower than 1237 px in portrait).
const rem = (px: number) => `${px / 16}rem`;
const MAX_WIDTH_CSS = `min(${rem(MAX_WIDTH)}, 100%)`;

function BannerPlaceholder({ width, height }: { width?: number; height?: number }) {
  return (
    <div
      className="mx-auto flex shrink-0 items-center justify-center rounded-lg bg-[#E5E5E5]"
      style={{ width: rem(capped(width, MAX_WIDTH)), maxWidth: '100%', height: rem(capped(height, MAX_HEIGHT)) }}
      data-testid="ads-placeholder"
    >
      <img src={glyph} alt="default ads banner" className="aspect-square h-1/2 w-auto" />
    </div>
  );
}

const SLIDE_IN: Keyframe[] = [
  { transform: 'translateX(100%)', visibility: 'visible' },
  { transform: 'translateX(0)', visibility: 'visible' },
];
const SLIDE_OUT: Keyframe[] = [
  { transform: 'translateX(0)', visibility: 'visible' },
  { transform: 'translateX(-100%)', visibility: 'visible' },
];

// Which slide is shown: the first when the slides are built (every config
// event brings a new list), then the next every 10 s, after the last the
// first again; a single slide stands still.
function useSlideShow(sources: readonly string[]) {
  const [show, setShow] = useState({ sources, current: 0, previous: -1 });
  let shown = show;
  if (show.sources !== sources) {
    shown = { sources, current: 0, previous: -1 };
    setShow(shown);
  }
  useEffect(() => {
    if (sources.length < 2) return;
    const timer = window.setInterval(
      () => setShow((now) => ({ ...now, current: (now.current + 1) % sources.length, previous: now.current })),
      SLIDE_DELAY_MS,
    );
    return () => window.clearInterval(timer);
  }, [sources]);
  return shown;
}

// The slides lie on top of each other and only the current one is visible.
// A change slides the current one out to the left and the next one in from
// the right, 300 ms, as animations of their own that the browser runs
// without the page's script: nothing runs between changes, and each change
// draws the strip only for those 300 ms.
function useSlideMotion(strip: RefObject<HTMLDivElement | null>, current: number, previous: number) {
  useLayoutEffect(() => {
    const slides = strip.current?.children;
    if (!slides || previous < 0 || !slides[current]?.animate) return;
    const timing = { duration: SLIDE_MS, easing: 'ease' };
    const motions = [slides[previous].animate(SLIDE_OUT, timing), slides[current].animate(SLIDE_IN, timing)];
    return () => motions.forEach((motion) => motion.cancel());
  }, [strip, current, previous]);
}

function Slides({ config }: { config: ConfigData }) {
  const sources = useMemo(() => config.ads_source ?? [], [config.ads_source]);
  const { current, previous } = useSlideShow(sources);
  const strip = useRef<HTMLDivElement>(null);
  useSlideMotion(strip, current, previous);

  // Pictures that failed to load. Every config event brings a new list, and
  // with it an empty set, so a failed picture gets a new try.
  const [failed, setFailed] = useState<{ list: unknown; set: ReadonlySet<string> }>({
    list: config.ads_source,
    set: new Set(),
  });
  let failedSet = failed.set;
  if (failed.list !== config.ads_source) {
    failedSet = new Set();
    setFailed({ list: config.ads_source, set: failedSet });
  }

  const pictureBox = {
    width: config.ads_width !== undefined ? rem(Math.min(config.ads_width, MAX_WIDTH)) : '100%',
    maxWidth: MAX_WIDTH_CSS,
    height: config.ads_height !== undefined ? rem(Math.min(config.ads_height, MAX_HEIGHT)) : 'auto',
    maxHeight: rem(MAX_HEIGHT),
  };
  return (
    <div className="flex w-full shrink-0 flex-col items-center rounded-lg" data-testid="ads-banner">
      <div className="grid w-full overflow-hidden" ref={strip}>
        {sources.map((source, at) => (
          <div
            key={`${at}:${source}`}
            className={clsx(
              'col-start-1 row-start-1 min-w-0 overflow-hidden rounded-lg',
              at !== current && 'invisible',
            )}
            data-testid="ads-slide"
          >
            {failedSet.has(source) ? (
              <BannerPlaceholder width={config.ads_width} height={config.ads_height} />
            ) : (
              <img
                src={pictureSource(source)}
                alt="ads"
                loading="lazy"
                className="mx-auto rounded-lg object-cover"
                style={pictureBox}
                onError={() =>
                  setFailed((current) =>
                    current.list === config.ads_source
                      ? { list: current.list, set: new Set(current.set).add(source) }
                      : current,
                  )
                }
              />
            )}
          </div>
        ))}
      </div>
    </div>
  );
}

export function AdsBanner() {
  const { configData } = useConfig();
  if (configData.ads_status !== true) return null;
  if (!configData.ads_source?.length) {
    return <BannerPlaceholder width={configData.ads_width} height={configData.ads_height} />;
  }
  return <Slides config={configData} />;
}

import { useEffect, useState } from 'react';
import useEmblaCarousel from 'embla-carousel-react';
import Autoplay from 'embla-carousel-autoplay';
import glyph from '../assets/no-cam.svg';
import { useConfig } from '../shell/ConfigProvider';
import type { ConfigData } from '../types';

export const SLIDE_DELAY_MS = 10000;
export const MAX_WIDTH = 1237;
export const MAX_HEIGHT = 103;

const capped = (value: number | undefined, max: number) =>
  typeof value === 'number' && value > 0 ? Math.min(value, max) : max;

export function BannerPlaceholder({ width, height }: { width?: number; height?: number }) {
  return (
    <div
      className="mx-auto flex shrink-0 items-center justify-center rounded-lg bg-[#E5E5E5]"
      style={{ width: capped(width, MAX_WIDTH), height: capped(height, MAX_HEIGHT) }}
      data-testid="ads-placeholder"
    >
      <img src={glyph} alt="default ads banner" className="aspect-square h-1/2 w-auto" />
    </div>
  );
}

function Slides({ config }: { config: ConfigData }) {
  const sources = config.ads_source ?? [];
  const several = sources.length >= 2;
  const [emblaRef, embla] = useEmblaCarousel({ loop: several, align: 'start' }, [
    Autoplay({ delay: SLIDE_DELAY_MS, stopOnInteraction: false, active: several }),
  ]);

  // The carousel eases a slide in and then creeps the last half pixel for
  // about half a second more, drawing the strip at every frame. Once less
  // than half a pixel is left, land on the slide at once: nothing visible
  // changes, and under software rendering those frames cost as much as the
  // slide itself. The next slide change sets the normal duration again.
  useEffect(() => {
    if (!embla) return;
    const engine = embla.internalEngine();
    const land = () => {
      if (engine.scrollBody.duration() && Math.abs(engine.target.get() - engine.location.get()) < 0.5) {
        engine.scrollBody.useDuration(0);
      }
    };
    embla.on('scroll', land);
    return () => {
      embla.off('scroll', land);
    };
  }, [embla]);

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
    width: config.ads_width !== undefined ? Math.min(config.ads_width, MAX_WIDTH) : '100%',
    maxWidth: MAX_WIDTH,
    height: config.ads_height !== undefined ? Math.min(config.ads_height, MAX_HEIGHT) : 'auto',
    maxHeight: MAX_HEIGHT,
  };

  return (
    <div className="flex w-full shrink-0 flex-col items-center rounded-lg" data-testid="ads-banner">
      <div className="w-full overflow-hidden" ref={emblaRef}>
        <div className="flex">
          {sources.map((source, at) => (
            <div key={`${at}:${source}`} className="min-w-0 flex-[0_0_100%] overflow-hidden rounded-lg">
              {failedSet.has(source) ? (
                <BannerPlaceholder width={config.ads_width} height={config.ads_height} />
              ) : (
                <img
                  src={source}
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

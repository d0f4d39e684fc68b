import { afterEach, describe, expect, it } from 'vitest';
import { installScaling, rootFontSize } from './scale';

describe('page scale', () => {
  // Worked out by hand: 16 px per rem times the smaller of width / 1368 and
  // height / 768, or of width / 768 and height / 1366 for a window at least as
  // tall as wide. Each row says what a wrong rule would give instead.
  it.each([
    [1368, 768, 16], // the landscape design size
    [768, 1366, 16], // the portrait design size
    [2736, 1536, 32], // twice the design
    [684, 384, 8], // half the design
    [1368, 384, 8], // height bounds it: width alone would give 16
    [1368, 1000, 16], // width bounds it: height alone would give 20.833
    [1920, 1080, 22.456], // height would give 22.5
    [800, 480, 9.357], // a 7-inch panel; height would give 10
    [1280, 1024, 14.971], // a 5:4 monitor
    [1080, 1920, 22.489], // portrait, height bounds it; width gives 22.5, the landscape design 12.632
    [384, 1366, 8], // portrait, width bounds it
    [1366, 1366, 16], // a square counts as portrait; the landscape design would give 15.977
  ])('%i x %i: %f px per rem', (width, height, px) => {
    expect(rootFontSize(width, height)).toBeCloseTo(px, 3);
  });

  let remove = () => {};
  afterEach(() => remove());

  it('sets the root size at once and again on every resize', () => {
    const resize = (width: number, height: number) => {
      Object.assign(window, { innerWidth: width, innerHeight: height });
      window.dispatchEvent(new Event('resize'));
    };
    resize(1368, 768);
    remove = installScaling();
    expect(document.documentElement.style.fontSize).toBe('16px');
    resize(768, 1366);
    expect(document.documentElement.style.fontSize).toBe('16px');
    resize(2736, 1536);
    expect(document.documentElement.style.fontSize).toBe('32px');
    remove();
    resize(1368, 768);
    expect(document.documentElement.style.fontSize).toBe('32px');
  });
});

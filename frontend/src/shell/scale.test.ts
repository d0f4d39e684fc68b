import { afterEach, describe, expect, it } from 'vitest';
import { installScaling, rootFontSize } from './scale';

describe('page scale', () => {
  it.each([
    // the design sizes draw at exactly 16 px per rem
    [1368, 768, 16],
    [768, 1366, 16],
    // landscape: the smaller of width / 1368 and height / 768
    [1920, 1080, (16 * 1920) / 1368],
    [800, 480, (16 * 800) / 1368],
    [1280, 1024, (16 * 1280) / 1368],
    [2732, 768, 16],
    // portrait, a square counting as portrait: width / 768 or height / 1366
    [1080, 1920, (16 * 1920) / 1366],
    [600, 1024, (16 * 1024) / 1366],
    [1000, 1000, (16 * 1000) / 1366],
  ])('%i x %i: %f px per rem', (width, height, px) => {
    expect(rootFontSize(width, height)).toBe(px);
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

import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostPicture, renderPage } from '../test/page';

const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// The page on the standby screen with the given configuration.
function standbyWith(config: object) {
  const page = renderPage();
  page.send('standby', {});
  tick(400);
  page.send('config', config);
  return page;
}

describe('advertising banner', () => {
  it.each([
    [{ ads_status: false, ads_source: ['http://127.0.0.1:9/a.png'] }, 'nothing'],
    [{ ads_source: ['http://127.0.0.1:9/a.png'], mode: 'light' }, 'nothing'],
    [{ ads_status: true }, 'placeholder'],
    [{ ads_status: true, ads_source: [] }, 'placeholder'],
    [{ ads_status: true, ads_source: ['http://127.0.0.1:9/a.png'] }, 'carousel'],
  ])('%j shows %s', (config, shows) => {
    standbyWith(config);
    const seen = screen.queryByTestId('ads-banner')
      ? 'carousel'
      : screen.queryByTestId('ads-placeholder')
        ? 'placeholder'
        : 'nothing';
    expect(seen).toBe(shows);
  });

  it.each([
    [undefined, undefined, '77.3125rem', '6.4375rem'],
    [0, 0, '77.3125rem', '6.4375rem'],
    [600, 50, '37.5rem', '3.125rem'],
    [2000, 300, '77.3125rem', '6.4375rem'],
  ])(
    'placeholder for ads_width %j, ads_height %j is %s x %s (16 px per rem at the design size)',
    (ads_width, ads_height, width, height) => {
      standbyWith({ ads_status: true, ads_width, ads_height });
      const box = screen.getByTestId('ads-placeholder');
      expect(box.style.width).toBe(width);
      expect(box.style.height).toBe(height);
      expect(box.style.maxWidth).toBe('100%');
      expect(screen.getByAltText('default ads banner')).toHaveClass('h-1/2');
    },
  );

  it.each([
    [{}, '100%', 'auto'],
    [{ ads_width: 800, ads_height: 90 }, '50rem', '5.625rem'],
    [{ ads_width: 2000, ads_height: 300 }, '77.3125rem', '6.4375rem'],
  ])('picture box for %j is %s x %s, never over 1237 x 103', (size, width, height) => {
    standbyWith({ ads_status: true, ads_source: ['http://127.0.0.1:9/a.png'], ...size });
    const picture = screen.getByAltText('ads');
    expect(picture.style.width).toBe(width);
    expect(picture.style.height).toBe(height);
    expect(picture.style.maxWidth).toBe('min(77.3125rem, 100%)');
    expect(picture.style.maxHeight).toBe('6.4375rem');
    expect(picture).toHaveClass('object-cover');
    expect(picture).toHaveAttribute('loading', 'lazy');
  });

  it('a failed picture shows the placeholder until the next config event or change of screen', () => {
    const config = { ads_status: true, ads_source: ['http://127.0.0.1:9/a.png', 'http://127.0.0.1:9/b.png'] };
    const { send } = standbyWith(config);
    const pictures = () => screen.queryAllByAltText('ads').map((img) => img.getAttribute('src'));

    fireEvent.error(screen.getAllByAltText('ads')[0]);
    expect(pictures()).toEqual([hostPicture('http://127.0.0.1:9/b.png')]);
    expect(screen.getAllByTestId('ads-placeholder')).toHaveLength(1);

    send('config', structuredClone(config));
    expect(pictures()).toEqual(config.ads_source.map(hostPicture));

    fireEvent.error(screen.getAllByAltText('ads')[1]);
    expect(pictures()).toEqual([hostPicture('http://127.0.0.1:9/a.png')]);
    send('wait', {});
    tick(400);
    expect(pictures()).toEqual(config.ads_source.map(hostPicture));
  });
});

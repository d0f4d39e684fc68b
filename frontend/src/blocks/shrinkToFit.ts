import { useLayoutEffect, useRef } from 'react';

// Shrinks the font of a one-line text until it fits the width of its parent's
// content box; a text that fits keeps the size its classes give it. Measured
// again once the page's font has loaded, since the fallback font's widths
// differ, and whenever the window changes size.
export function useShrinkToFit<T extends HTMLElement>(text: string) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    const box = element?.parentElement;
    if (!element || !box) return;
    let live = true;
    const fit = () => {
      if (!live) return;
      element.style.fontSize = '';
      const style = getComputedStyle(box);
      const room = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const needed = element.getBoundingClientRect().width;
      if (needed > room && room > 0) {
        const size = parseFloat(getComputedStyle(element).fontSize);
        element.style.fontSize = `${Math.floor((size * room * 10) / needed) / 10}px`;
      }
    };
    fit();
    document.fonts?.ready.then(fit);
    // A new window size scales the text and its room alike, but the size set
    // here is in pixels: measure again (after the root size has changed,
    // shell/scale.ts, whose listener was added first).
    window.addEventListener('resize', fit);
    return () => {
      live = false;
      window.removeEventListener('resize', fit);
    };
  }, [text]);
  return ref;
}

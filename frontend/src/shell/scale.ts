// Every length of the page is in rem, drawn at 16 px per rem for a 1368 x 768
// window, or for 768 x 1366 when the window is taller than wide (the portrait
// arrangements). One factor scales the whole design to the window: the root
// font size, so layout stays exact and costs nothing more than at the design
// size. The room left over in the other direction goes to the content area,
// whose height and width are what remains around the fixed parts.
const LANDSCAPE = { width: 1368, height: 768 } as const;
const PORTRAIT = { width: 768, height: 1366 } as const;
const DESIGN_REM_PX = 16;

// Portrait as the stylesheet's `portrait:` variant (orientation) sees it, so
// the factor and the arrangement always agree: a square window counts as tall.
export function rootFontSize(width: number, height: number): number {
  const design = height >= width ? PORTRAIT : LANDSCAPE;
  return DESIGN_REM_PX * Math.min(width / design.width, height / design.height);
}

// Sets the root size now and again whenever the window changes size (a monitor
// swapped, the resolution changed, the picture turned): the resize event runs
// before the next frame is laid out, so the new size is drawn at once, in
// place, and the screen shown stays.
export function installScaling(target: Window = window) {
  const root = target.document.documentElement;
  const apply = () => {
    root.style.fontSize = `${rootFontSize(target.innerWidth, target.innerHeight)}px`;
  };
  apply();
  target.addEventListener('resize', apply);
  return () => target.removeEventListener('resize', apply);
}

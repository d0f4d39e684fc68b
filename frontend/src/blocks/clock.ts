import { useEffect, useRef, useState } from 'react';
import dayjs from 'dayjs';
import 'dayjs/locale/id';

export interface ClockText {
  date: string;
  time: string;
}

export function readClock(now = dayjs()): ClockText {
  const local = now.locale('id');
  return { date: local.format('D MMMM YYYY'), time: local.format('HH:mm:ss') };
}

export interface LiveClock {
  // The texts when the element was created; render them once.
  initial: ClockText;
  // Refs of the elements whose text the clock keeps current.
  dateRef: (element: HTMLElement | null) => void;
  timeRef: (element: HTMLElement | null) => void;
}

const write = (element: HTMLElement | null, text: string) => {
  if (!element) return;
  const node = element.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) node.nodeValue = text;
  else element.textContent = text;
};

// Date and time from the device's local clock: computed when the calling
// element is created, then every second for as long as it lives. Each tick
// writes only the text that changed straight into its element rather than
// rendering the component again: under software rendering a render a second
// costs more than repainting the digits.
export function useLiveClock(): LiveClock {
  const [initial] = useState(readClock);
  const elements = useRef<{ date: HTMLElement | null; time: HTMLElement | null }>({ date: null, time: null });
  const [refs] = useState(() => ({
    dateRef: (element: HTMLElement | null) => {
      elements.current.date = element;
    },
    timeRef: (element: HTMLElement | null) => {
      elements.current.time = element;
    },
  }));
  useEffect(() => {
    let shown = initial;
    const timer = window.setInterval(() => {
      const next = readClock();
      if (next.date !== shown.date) write(elements.current.date, next.date);
      if (next.time !== shown.time) write(elements.current.time, next.time);
      shown = next;
    }, 1000);
    return () => window.clearInterval(timer);
  }, [initial]);
  return { initial, ...refs };
}

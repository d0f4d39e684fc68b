import { useEffect, useState } from 'react';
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

// Date and time from the device's local clock, refreshed every second for as
// long as the calling element lives.
export function useClock(): ClockText {
  const [clock, setClock] = useState(readClock);
  useEffect(() => {
    const timer = window.setInterval(() => setClock(readClock()), 1000);
    return () => window.clearInterval(timer);
  }, []);
  return clock;
}

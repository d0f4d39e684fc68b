import { Logo } from './Logo';
import { useClock } from './clock';

function PageClock() {
  const { date, time } = useClock();
  return (
    <div className="flex flex-col items-end gap-1 text-right text-(--foreground)">
      <span className="text-sm font-medium">{date}</span>
      <span className="text-2xl font-bold">{time}</span>
    </div>
  );
}

export function ScreenHeader() {
  return (
    <header className="flex w-full shrink-0 items-center justify-between">
      <Logo className="max-h-16 w-24 object-contain" />
      <PageClock />
    </header>
  );
}

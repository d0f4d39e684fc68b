import { Logo } from './Logo';
import { useLiveClock } from './clock';

function PageClock() {
  const { initial, dateRef, timeRef } = useLiveClock();
  return (
    <div className="flex flex-col items-end gap-1 text-right text-(--foreground)">
      <span ref={dateRef} className="text-sm font-medium">
        {initial.date}
      </span>
      <span ref={timeRef} className="text-2xl font-bold">
        {initial.time}
      </span>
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

import { Logo } from '../blocks/Logo';
import { useLiveClock } from '../blocks/clock';

function StandbyClock() {
  const { initial, dateRef, timeRef } = useLiveClock();
  return (
    <>
      <p ref={dateRef} className="text-5xl leading-none font-semibold portrait:text-6xl">
        {initial.date}
      </p>
      {/* Tabular figures: the clock stands still as its digits change. */}
      <p ref={timeRef} className="text-8xl leading-none font-bold tabular-nums portrait:text-[8.5rem]">
        {initial.time}
      </p>
    </>
  );
}

export function Standby() {
  return (
    <div className="flex size-full min-h-0 flex-col justify-center">
      {/* Portrait: a larger logo and clock, stacked further apart. */}
      <div className="flex flex-col items-center gap-2 text-(--foreground) portrait:gap-8">
        <Logo className="max-h-48 w-60 object-contain portrait:max-h-64 portrait:w-80" />
        <StandbyClock />
      </div>
    </div>
  );
}

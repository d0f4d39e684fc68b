import { useShrinkToFit } from './shrinkToFit';

// A long plate number keeps to one line and shrinks to stay inside the plate.
export function NumberPlate({ number }: { number?: string }) {
  const text = number ?? '';
  const fitted = useShrinkToFit<HTMLSpanElement>(text);
  return (
    <div className="h-16 w-64 shrink-0 rounded-md bg-(--foreground) p-1" data-testid="plate">
      <div className="flex size-full items-center justify-center rounded-md border-[0.0625rem] border-(--container) p-2 text-3xl font-semibold text-(--container) uppercase">
        <span ref={fitted} className="whitespace-nowrap">
          {text}
        </span>
      </div>
    </div>
  );
}

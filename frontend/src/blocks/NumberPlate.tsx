export function NumberPlate({ number }: { number?: string }) {
  return (
    <div className="h-16 w-64 shrink-0 rounded-md bg-(--foreground) p-1" data-testid="plate">
      <div className="flex size-full items-center justify-center rounded-md border border-(--container) p-2 text-3xl font-semibold text-(--container) uppercase">
        {number ?? ''}
      </div>
    </div>
  );
}

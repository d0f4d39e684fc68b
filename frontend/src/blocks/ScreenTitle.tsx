export function ScreenTitle({ text }: { text?: string }) {
  return (
    <h1 className="text-center text-4xl leading-tight font-bold whitespace-pre-line text-(--foreground)">{text}</h1>
  );
}

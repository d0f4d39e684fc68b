// A controller may write a line break in a message either as a real line feed
// or as the two characters backslash and "n"; both end up as a line feed.
export function withLineBreaks(text: string | undefined): string | undefined {
  if (!text) return text;
  return text.replaceAll('\\n', '\n');
}

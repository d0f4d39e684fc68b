import { ScreenTitle } from '../blocks/ScreenTitle';
import { withLineBreaks } from '../blocks/lineBreaks';

// The greeting and, under it in the same style, the member's name when known.
// Only the message goes through the line-break rule.
export function VehicleTitle({ message, memberName }: { message?: string; memberName?: string }) {
  return (
    <div className="flex flex-col items-center">
      <ScreenTitle text={withLineBreaks(message)} />
      {memberName ? <ScreenTitle text={memberName} /> : null}
    </div>
  );
}

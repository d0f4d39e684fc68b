import type { ReactNode } from 'react';
import { ScreenHeader } from '../blocks/ScreenHeader';
import { ScreenTitle } from '../blocks/ScreenTitle';
import { withLineBreaks } from '../blocks/lineBreaks';

// Wait and alert share one arrangement: header, then a centred column with a
// picture, the message and the code.
export function MessageScreen(props: { top: ReactNode; message?: string; code?: string }) {
  return (
    <div className="flex size-full min-h-0 flex-col text-(--foreground)">
      <ScreenHeader />
      <div className="my-auto flex flex-col items-center gap-5">
        {props.top}
        <ScreenTitle text={withLineBreaks(props.message)} />
        <p className="text-4xl leading-10 font-bold text-(--foreground)">{props.code}</p>
      </div>
    </div>
  );
}

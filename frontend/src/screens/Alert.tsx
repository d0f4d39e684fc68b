import { useState } from 'react';
import { pictureSource } from '../api';
import { usePayload } from '../shell/payload';
import type { AlertData } from '../types';
import { MessageScreen } from './MessageScreen';

// The alert icon disappears when it fails to load; a new reference tries again.
function AlertIcon({ src }: { src: string }) {
  const [state, setState] = useState({ src, failed: false });
  let failed = state.failed;
  if (state.src !== src) {
    setState({ src, failed: false });
    failed = false;
  }
  if (failed) return null;
  return (
    <img
      src={pictureSource(src)}
      alt="Alert Icon"
      loading="lazy"
      className="size-[12.5rem]"
      onError={() => setState({ src, failed: true })}
    />
  );
}

export function Alert() {
  const { message, custom_code, icon_url } = usePayload<AlertData>();
  const icon = typeof icon_url === 'string' && icon_url !== '' ? <AlertIcon src={icon_url} /> : null;
  return <MessageScreen top={icon} message={message} code={custom_code} />;
}

import { Loader } from '../blocks/Loader';
import { usePayload } from '../shell/payload';
import type { WaitData } from '../types';
import { MessageScreen } from './MessageScreen';

export function Wait() {
  const { message, custom_code } = usePayload<WaitData>();
  return <MessageScreen top={<Loader />} message={message} code={custom_code} />;
}

import { useCallback, useEffect, useRef, useState } from 'react';
import type { IndicatorState } from './StatusStrip';

const WATCHDOG_PERIOD_MS = 1000;
const BACKEND_SILENCE_MS = 5000;

// The last indicator payload and the backend watchdog. The time of the last
// indicator lives in a ref, so a check always reads the current value: a
// check that fires after an indicator but before the page has drawn again
// must not see the time before it. Each indicator restarts the checks, so the
// first one comes a full period after it.
export function useIndicator(): [IndicatorState, (payload: IndicatorState) => void] {
  const [indicator, setIndicator] = useState<IndicatorState>({});
  const lastIndicatorAt = useRef(0);
  const timer = useRef<number | undefined>(undefined);

  const restartChecks = useCallback(() => {
    window.clearInterval(timer.current);
    timer.current = window.setInterval(() => {
      if (Date.now() - lastIndicatorAt.current > BACKEND_SILENCE_MS) {
        setIndicator((current) => (current.backend === false ? current : { ...current, backend: false }));
      }
    }, WATCHDOG_PERIOD_MS);
  }, []);

  useEffect(() => {
    restartChecks();
    return () => window.clearInterval(timer.current);
  }, [restartChecks]);

  const onIndicator = useCallback(
    (payload: IndicatorState) => {
      lastIndicatorAt.current = Date.now();
      setIndicator({ ...payload, backend: true });
      restartChecks();
    },
    [restartChecks],
  );

  return [indicator, onIndicator];
}

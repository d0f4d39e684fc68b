import { memo } from 'react';

const BARS = [1, 2, 3, 4, 5, 6, 7, 8];

// Eight bars on a circle; the placement, colours and timing live in styles.css.
export const Loader = memo(function Loader() {
  return (
    <div className="flex items-center justify-center">
      <div className="loader" data-testid="loader">
        {BARS.map((bar) => (
          <div key={bar} />
        ))}
      </div>
    </div>
  );
});

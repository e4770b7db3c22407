// True once `on` has held for `ms` without a break; false again as soon as it drops. A
// loading indicator shown through it stays away for reads that answer quickly, so a quick
// answer replaces what was on screen in one drawing instead of three.
import { useEffect, useState } from 'preact/hooks';

export function useDelayedFlag(on: boolean, ms: number): boolean {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!on) {
      setLate(false);
      return;
    }
    const timer = setTimeout(() => setLate(true), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return on && late;
}

// True once `on` has held for `ms` without a break; false again as soon as it drops. A
// loading indicator shown through it stays away for reads that answer quickly, so a quick
// answer replaces what was on screen in one drawing instead of three.
import { useEffect, useState } from 'preact/hooks';

// How long a loading indicator waits: starting a spinner's animation costs this web view whole
// frames, and while it turns the whole window is composited again for every frame.
export const spinnerDelayMs = 300;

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

// Calls `onEscape` when Escape is pressed anywhere in the window while mounted. The
// listener is in place as soon as the overlay is drawn, so an early press is not lost.
import { useLayoutEffect, useRef } from 'preact/hooks';

export function useEscape(onEscape: () => void): void {
  const ref = useRef(onEscape);
  ref.current = onEscape;
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') ref.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

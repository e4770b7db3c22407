// The value of a long computation over `deps`, run in slices (lib/slices). When the first
// slice ends it, the value is there in the same drawing; otherwise the value of the previous
// inputs stays (undefined before any) until the new one is done. New inputs supersede a
// computation still running. The first slice runs inside the drawing, which has the rest of
// the page to draw too (the whole view, the first time), so it is a short one.
import { useEffect, useReducer, useRef } from 'preact/hooks';
import { runSliced, type Steps } from '../lib/slices';

export const firstSliceBudgetMs = 4;

export function useSliced<T>(steps: (previous: T | undefined) => Steps<T>, deps: readonly unknown[]): T | undefined {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const job = useRef<{ deps: readonly unknown[]; cancel: () => void } | null>(null);
  const value = useRef<T | undefined>(undefined);
  if (job.current === null || job.current.deps.length !== deps.length || job.current.deps.some((d, i) => d !== deps[i])) {
    job.current?.cancel();
    let drawing = true;
    const cancel = runSliced(
      steps(value.current),
      (done) => {
        value.current = done;
        if (!drawing) redraw(undefined as never);
      },
      undefined,
      undefined,
      firstSliceBudgetMs,
    );
    drawing = false;
    job.current = { deps, cancel };
  }
  useEffect(() => () => job.current?.cancel(), []);
  return value.current;
}

// One read for a changing selection: each change takes a new request number and only the
// latest answer is kept; the previous value stays on screen while the next one loads. `load`
// null empties the value, undefined leaves everything as it is.
import { useEffect, useRef, useState } from 'preact/hooks';

export function useLatestRead<T>(
  load: (() => Promise<T>) | null | undefined,
  deps: readonly unknown[],
  empty: T,
  onError: (reason: unknown) => void,
): { value: T; loading: boolean } {
  const [state, setState] = useState({ value: empty, loading: false });
  const request = useRef(0);
  useEffect(() => {
    if (load === undefined) return;
    const id = ++request.current;
    if (load === null) {
      setState({ value: empty, loading: false });
      return;
    }
    setState((s) => ({ ...s, loading: true }));
    load().then(
      (value) => {
        if (request.current === id) setState({ value, loading: false });
      },
      (e) => {
        if (request.current !== id) return;
        setState({ value: empty, loading: false });
        onError(e);
      },
    );
  }, deps);
  useEffect(
    () => () => {
      request.current++;
    },
    [],
  );
  return state;
}

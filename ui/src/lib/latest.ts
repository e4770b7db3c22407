// Numbers the requests of one read, so that only the answer of the latest request is used.
export interface LatestRequest {
  // Takes a new number; the check answers true only while no newer request has started.
  next(): () => boolean;
  // Drops every answer still on its way.
  cancel(): void;
}

export function latestRequest(): LatestRequest {
  let current = 0;
  return {
    next() {
      const mine = ++current;
      return () => mine === current;
    },
    cancel() {
      current++;
    },
  };
}

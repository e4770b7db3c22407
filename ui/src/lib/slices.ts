// Long computations cut into slices, so the page draws frames while they run. A computation
// is a generator that yields now and then (every few hundred items); the runner resumes it
// until its slice of time is spent, then leaves the rest to a later task.
export type Steps<T> = Generator<void, T, void>;

// Runs steps to their end at once.
export function finish<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

export interface SliceClock {
  now: () => number;
  // Runs a function in a later task.
  later: (run: () => void) => void;
}

// After the next frame has been drawn (tasks posted back to back would keep this web view
// from drawing); a hidden window draws no frames, so a timer runs it anyway.
function afterNextFrame(run: () => void): void {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    run();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 100);
}

let pageClock: SliceClock | null = null;
const defaultClock = () => (pageClock ??= { now: () => performance.now(), later: afterNextFrame });

export const sliceBudgetMs = 12;

// Runs the first slice now, within `firstBudget`: steps that end within it call `done` before
// this returns. Otherwise a slice per later task; `done` gets the value once, unless
// cancelled first.
export function runSliced<T>(
  steps: Steps<T>,
  done: (value: T) => void,
  clock: SliceClock = defaultClock(),
  budget = sliceBudgetMs,
  firstBudget = budget,
): () => void {
  let cancelled = false;
  let first = true;
  const slice = () => {
    if (cancelled) return;
    const end = clock.now() + (first ? firstBudget : budget);
    first = false;
    for (;;) {
      const step = steps.next();
      if (step.done) return done(step.value);
      if (clock.now() >= end) break;
    }
    clock.later(slice);
  };
  slice();
  return () => {
    cancelled = true;
  };
}

const sortRun = 1024;

// Sorts in place, stably (so exactly as Array.prototype.sort would): runs of sortRun items
// sorted at once, then merged a slice at a time; two runs already in order are not merged.
export function* sortSteps<T>(items: T[], order: (a: T, b: T) => number): Steps<T[]> {
  if (items.length <= sortRun) return items.sort(order);
  for (let lo = 0; lo < items.length; lo += sortRun) {
    const run = items.slice(lo, lo + sortRun).sort(order);
    for (let k = 0; k < run.length; k++) items[lo + k] = run[k];
    yield;
  }
  let from = items;
  let to = new Array<T>(items.length);
  for (let width = sortRun; width < items.length; width *= 2) {
    for (let lo = 0; lo < items.length; lo += 2 * width) {
      const mid = Math.min(lo + width, items.length);
      const hi = Math.min(lo + 2 * width, items.length);
      let i = lo;
      let j = mid;
      let k = lo;
      if (mid < hi && order(from[mid - 1], from[mid]) > 0) {
        while (i < mid && j < hi) {
          to[k++] = order(from[j], from[i]) < 0 ? from[j++] : from[i++];
          if ((k & (sortRun - 1)) === 0) yield;
        }
      }
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
      yield;
    }
    [from, to] = [to, from];
  }
  if (from !== items) for (let k = 0; k < items.length; k++) items[k] = from[k];
  return items;
}

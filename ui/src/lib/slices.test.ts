import { describe, expect, it } from 'vitest';
import { finish, runSliced, sortSteps, type SliceClock, type Steps } from './slices';

// A clock that moves only when a step says so, and a queue of later tasks run by hand.
function manualClock() {
  let time = 0;
  const tasks: (() => void)[] = [];
  const clock: SliceClock = { now: () => time, later: (run) => void tasks.push(run) };
  return { clock, tasks, spend: (ms: number) => void (time += ms), runNext: () => tasks.shift()?.() };
}

// Records each step it takes; every step costs 5 ms of the manual clock.
function* counted(log: string[], name: string, steps: number, spend: (ms: number) => void): Steps<string> {
  for (let i = 0; i < steps; i++) {
    log.push(`${name}${i}`);
    spend(5);
    yield;
  }
  return `${name} done`;
}

describe('sliced runs', () => {
  it('ends in the first slice when the steps fit, else resumes them in order a slice per task', () => {
    const m = manualClock();
    const log: string[] = [];
    const results: string[] = [];
    runSliced(counted(log, 'a', 1, m.spend), (v) => results.push(v), m.clock, 12);
    expect(results).toEqual(['a done']);
    expect(m.tasks).toHaveLength(0);

    runSliced(counted(log, 'b', 6, m.spend), (v) => results.push(v), m.clock, 12);
    expect(log.slice(1)).toEqual(['b0', 'b1', 'b2']);
    expect(results).toEqual(['a done']);
    m.runNext();
    expect(log.slice(4)).toEqual(['b3', 'b4', 'b5']);
    expect(results).toEqual(['a done']);
    m.runNext();
    expect(results).toEqual(['a done', 'b done']);
    expect(m.tasks).toHaveLength(0);

    // A shorter first slice: one step now, the rest in slices of the full budget.
    runSliced(counted(log, 'c', 4, m.spend), (v) => results.push(v), m.clock, 12, 4);
    expect(log.slice(7)).toEqual(['c0']);
    m.runNext();
    expect(log.slice(7)).toEqual(['c0', 'c1', 'c2', 'c3']);
    m.runNext();
    expect(results).toEqual(['a done', 'b done', 'c done']);
  });

  it('takes no further step and reports nothing once cancelled', () => {
    const m = manualClock();
    const log: string[] = [];
    const results: string[] = [];
    const cancel = runSliced(counted(log, 'c', 9, m.spend), (v) => results.push(v), m.clock, 12);
    runSliced(counted(log, 'd', 4, m.spend), (v) => results.push(v), m.clock, 12);
    cancel();
    while (m.tasks.length > 0) m.runNext();
    expect(log).toEqual(['c0', 'c1', 'c2', 'd0', 'd1', 'd2', 'd3']);
    expect(results).toEqual(['d done']);
  });
});

describe('sliced sort', () => {
  // Keys with many repeats, so stability shows: each item remembers where it came from.
  const items = (n: number, seed: number) =>
    Array.from({ length: n }, (_, i) => ({ key: (i * seed) % 97, at: i }));
  const byKey = (a: { key: number }, b: { key: number }) => a.key - b.key;
  it.each([
    ['short', items(10, 7)],
    ['several runs', items(5000, 31)],
    ['already in order', items(5000, 31).sort(byKey)],
    ['reversed', items(3000, 1).reverse()],
  ])('%s: sorted as a stable sort does, in place', (_n, list) => {
    const copy = [...list];
    const sorted = finish(sortSteps(copy, byKey));
    expect(sorted).toBe(copy);
    expect(sorted).toEqual([...list].sort(byKey));
  });
});

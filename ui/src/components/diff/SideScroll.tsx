// Side by side without wrapping, each side keeps its lines inside its own half and scrolls
// them sideways by itself: one scroll bar under each side, held at the bottom of the list,
// whose offset the code of that side's cells follows (a custom property on the pane). A
// sideways wheel over a side moves that side; once it is at its end the wheel goes on to the
// list itself.
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export type Side = 'old' | 'new';

const offsetProperty = (side: Side) => `--diff-x-${side}`;

export function SideScroll(props: {
  pane: RefObject<HTMLElement>;
  // The widest line of each side, in cells of the code's font.
  cells: { old: number; new: number };
  // Another diff starts both sides at their beginning.
  diffKey: string;
}) {
  const bars = { old: useRef<HTMLDivElement>(null), new: useRef<HTMLDivElement>(null) };
  const follow = (side: Side) => {
    const bar = bars[side].current;
    if (bar) props.pane.current?.style.setProperty(offsetProperty(side), `${bar.scrollLeft}px`);
  };
  useEffect(() => {
    const pane = props.pane.current;
    const clear = () => {
      for (const side of ['old', 'new'] as const) {
        const bar = bars[side].current;
        if (bar) bar.scrollLeft = 0;
        pane?.style.removeProperty(offsetProperty(side));
      }
    };
    clear();
    return clear;
  }, [props.diffKey]);
  useEffect(() => {
    const pane = props.pane.current;
    if (!pane) return;
    const wheel = (e: WheelEvent) => {
      const delta = e.deltaX !== 0 ? e.deltaX : e.shiftKey ? e.deltaY : 0;
      if (delta === 0) return;
      const cell = (e.target as Element | null)?.closest?.('.diff-split-row > .diff-cell');
      if (!cell) return;
      const bar = bars[cell.previousElementSibling ? 'new' : 'old'].current;
      if (!bar) return;
      const step = e.deltaMode === WheelEvent.DOM_DELTA_LINE ? 16 : e.deltaMode === WheelEvent.DOM_DELTA_PAGE ? bar.clientWidth : 1;
      const end = bar.scrollWidth - bar.clientWidth;
      const next = Math.min(end, Math.max(0, bar.scrollLeft + delta * step));
      if (Math.abs(next - bar.scrollLeft) < 0.5) return;
      e.preventDefault();
      bar.scrollLeft = next;
    };
    pane.addEventListener('wheel', wheel, { passive: false });
    return () => pane.removeEventListener('wheel', wheel);
  }, []);
  const bar = (side: Side) => (
    <div class={`diff-side-bar ${side}`} ref={bars[side]} onScroll={() => follow(side)}>
      {/* As wide as the side's gutter and code with its widest line, and one cell spare. */}
      <div style={{ width: `calc(var(--diff-gutter) + var(--diff-code-pad) + ${props.cells[side] + 1}ch)` }} />
    </div>
  );
  return (
    <div class="diff-side-bars">
      {bar('old')}
      {bar('new')}
    </div>
  );
}

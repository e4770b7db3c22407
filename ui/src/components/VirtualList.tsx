// A virtualized list: only the rows in view (and `overscan` more at each edge) exist, one
// after another in the flow of a block as tall as the whole list. Rows have fixed heights
// unless `measure` is set (for every row, or for the rows it names), in which case each is
// measured after drawing.
// The row holding keyboard focus and its two neighbours always stay in the document, so
// scrolling never unmounts the focused row; focus leaving the list releases it.
// A scroll that leaves none of the rows in view on screen (the bar dragged, a fling, End)
// draws the rows in view alone while it goes on: the rows beyond the edges would be dropped
// unseen at its next step, and building them was a third of each such frame. They are
// drawn once the scrolling stops.
// A `tail` is one more row after the items (a row that loads more, say), so a list that grows
// need not be copied to carry it.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import {
  defaultRangeExtractor,
  elementScroll,
  measureElement,
  observeElementOffset,
  observeElementRect,
  Virtualizer,
  type Range,
} from '@tanstack/virtual-core';

// The default range plus the focused row and its neighbours, sorted and without repeats.
export function rangeWithFocus(range: Range, focused: number | null): number[] {
  const base = defaultRangeExtractor(range);
  if (focused === null) return base;
  const extra = [focused - 1, focused, focused + 1].filter((i) => i >= 0 && i < range.count);
  return [...new Set([...base, ...extra])].sort((a, b) => a - b);
}

export function VirtualList<T>(props: {
  items: readonly T[];
  rowHeight: number | ((item: T, index: number) => number);
  class?: string;
  overscan?: number;
  measure?: boolean | ((item: T, index: number) => boolean);
  innerStyle?: JSX.CSSProperties;
  // A row to bring into view; a new object each time it is asked.
  scrollTo?: { index: number } | null;
  // Told the index of the last row drawn (-1 for none) after every drawing.
  onLastRow?: (index: number) => void;
  onScroll?: () => void;
  // Drawn after the rows, inside the scrolling box (a bar held at its bottom, say).
  footer?: ComponentChildren;
  rowKey: (item: T, index: number) => string | number;
  row: (item: T, index: number) => ComponentChildren;
  // Keyed by its place, measured as the rows are when the list measures them all.
  tail?: { height: number; row: () => ComponentChildren } | null;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [focused, setFocused] = useState<number | null>(null);
  const { items, rowHeight } = props;
  const tail = props.tail ?? null;
  const count = items.length + (tail ? 1 : 0);
  // The sizes, keys and range change only with the items and the focused row, so the
  // virtualizer recomputes its measurements only then, not on every scroll. It keeps measured
  // sizes by key, so only a list that measures rows needs their own keys there (it asks every
  // row's key whenever the items change); the rows drawn are keyed by their own keys in any case.
  const keyOf = useRef(props.rowKey);
  keyOf.current = props.rowKey;
  const measured = props.measure !== undefined && props.measure !== false;
  const tailHeight = tail?.height ?? 0;
  const sized = useMemo(
    () => ({
      estimateSize: (i: number) =>
        i >= items.length ? tailHeight : typeof rowHeight === 'number' ? rowHeight : rowHeight(items[i], i),
      getItemKey: measured ? (i: number) => (i >= items.length ? i : keyOf.current(items[i], i)) : (i: number) => i,
    }),
    [items, rowHeight, measured, tailHeight],
  );
  // Measured rows: the rows new in a drawing are read all at once, before the first is handed
  // to the virtualizer, whose scroll corrections would otherwise force one layout per row.
  const drawn = useRef<HTMLDivElement[]>([]);
  const heights = useRef(new Map<Element, number>());
  const keep = focused !== null && focused < count ? focused : null;
  // The virtualizer's state as of the last drawing; a new extractor when the scrolling
  // starts or stops, so the range is asked again then.
  const made = useRef<Virtualizer<HTMLDivElement, HTMLDivElement> | null>(null);
  const scrolling = made.current?.isScrolling ?? false;
  // The rows in view at the last range asked, to tell a jump from a step.
  const inView = useRef<[number, number] | null>(null);
  const rangeExtractor = useMemo(
    () => (range: Range) => {
      const last = inView.current;
      inView.current = [range.startIndex, range.endIndex];
      const jumped = scrolling && last !== null && (range.startIndex > last[1] || range.endIndex < last[0]);
      return rangeWithFocus(jumped ? { ...range, overscan: 0 } : range, keep);
    },
    [keep, scrolling],
  );
  const options = {
    count,
    getScrollElement: () => scroller.current,
    ...sized,
    rangeExtractor,
    scrollToFn: elementScroll,
    observeElementRect,
    observeElementOffset,
    overscan: props.overscan ?? 8,
    onChange: () => redraw(undefined as never),
    measureElement: (el: HTMLDivElement, entry: ResizeObserverEntry | undefined, v: Virtualizer<HTMLDivElement, HTMLDivElement>) =>
      (entry ? undefined : heights.current.get(el)) ?? measureElement(el, entry, v),
  };
  const [virtualizer] = useState(() => new Virtualizer<HTMLDivElement, HTMLDivElement>(options));
  made.current = virtualizer;
  virtualizer.setOptions({ ...virtualizer.options, ...options });
  const onRow = useMemo(
    () => (el: HTMLDivElement | null) => (el ? void drawn.current.push(el) : virtualizer.measureElement(null)),
    [virtualizer],
  );
  useLayoutEffect(() => virtualizer._didMount(), [virtualizer]);
  useLayoutEffect(() => {
    virtualizer._willUpdate();
  });
  useLayoutEffect(() => {
    const rows = drawn.current;
    if (rows.length === 0) return;
    drawn.current = [];
    for (const el of rows) if (el.isConnected) heights.current.set(el, el.offsetHeight);
    for (const el of rows) virtualizer.measureElement(el);
    heights.current.clear();
  });
  useLayoutEffect(() => {
    if (props.scrollTo && props.scrollTo.index < items.length) virtualizer.scrollToIndex(props.scrollTo.index, { align: 'center' });
  }, [props.scrollTo]);
  const shown = virtualizer.getVirtualItems();
  let drawnTo = 0;
  const last = shown.length > 0 ? shown[shown.length - 1].index : -1;
  useEffect(() => props.onLastRow?.(last));
  const onFocusIn = (e: FocusEvent) => {
    const row = (e.target as HTMLElement | null)?.closest<HTMLElement>('[data-index]');
    if (row) setFocused(Number(row.dataset.index));
  };
  const onFocusOut = (e: FocusEvent) => {
    const next = e.relatedTarget as Node | null;
    if (!next || !scroller.current?.contains(next)) setFocused(null);
  };
  return (
    <div
      ref={scroller}
      class={props.class ? `virtual-scroll ${props.class}` : 'virtual-scroll'}
      onFocusIn={onFocusIn}
      onFocusOut={onFocusOut}
      onScroll={props.onScroll}
    >
      <div class="virtual-inner" style={{ height: `${virtualizer.getTotalSize()}px`, ...props.innerStyle }}>
        {shown.map((v) => {
          const isTail = v.index >= items.length;
          const item = items[v.index];
          const own = isTail || typeof props.measure !== 'function' ? props.measure === true : props.measure(item, v.index);
          // Rows follow one another in the flow, the first of each run of them pushed down to
          // its place: a row placed on its own (absolutely, or by a transform) is a layer of
          // the web view's own, and every drawing of a scrolled list made and dropped dozens.
          const gap = v.start - drawnTo;
          drawnTo = v.start + v.size;
          const top = gap === 0 ? undefined : `${gap}px`;
          return (
            <div
              key={measured || isTail ? v.key : props.rowKey(item, v.index)}
              data-index={v.index}
              ref={own ? onRow : undefined}
              class="virtual-row"
              style={own ? { marginTop: top } : { height: `${v.size}px`, marginTop: top }}
            >
              {isTail && tail ? tail.row() : props.row(item, v.index)}
            </div>
          );
        })}
      </div>
      {props.footer}
    </div>
  );
}

// A virtualized list of fixed-height rows: only the rows in view (and a few more) exist.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { elementScroll, observeElementOffset, observeElementRect, Virtualizer } from '@tanstack/virtual-core';

export function VirtualList<T>(props: {
  items: readonly T[];
  rowHeight: number;
  class?: string;
  rowKey: (item: T, index: number) => string | number;
  row: (item: T, index: number) => ComponentChildren;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const options = {
    count: props.items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => props.rowHeight,
    scrollToFn: elementScroll,
    observeElementRect,
    observeElementOffset,
    overscan: 8,
    onChange: () => redraw(undefined as never),
  };
  const [virtualizer] = useState(() => new Virtualizer<HTMLDivElement, HTMLDivElement>(options));
  virtualizer.setOptions({ ...virtualizer.options, ...options });
  useLayoutEffect(() => virtualizer._didMount(), [virtualizer]);
  useLayoutEffect(() => {
    virtualizer._willUpdate();
  });
  return (
    <div ref={scroller} class={props.class ? `virtual-scroll ${props.class}` : 'virtual-scroll'}>
      <div class="virtual-inner" style={{ height: `${virtualizer.getTotalSize()}px` }}>
        {virtualizer.getVirtualItems().map((v) => {
          const item = props.items[v.index];
          return (
            <div
              key={props.rowKey(item, v.index)}
              class="virtual-row"
              style={{ height: `${v.size}px`, transform: `translateY(${v.start}px)` }}
            >
              {props.row(item, v.index)}
            </div>
          );
        })}
      </div>
    </div>
  );
}

// Two resizable columns: the left at a stored fraction of the width, a divider to drag
// (double-click puts the default back), the right taking the rest.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { readSplit, writeSplit } from '../stores/uiPrefs';
import './split.css';

// Keeps both minimums when the width allows, else the left one.
export function clampFraction(f: number, width: number, minLeft: number, minRight: number): number {
  if (width <= 0) return f;
  const low = minLeft / width;
  const high = 1 - minRight / width;
  return Math.min(Math.max(f, low), Math.max(low, high));
}

export function SplitPane(props: {
  storageKey: string;
  defaultFraction?: number;
  minLeft?: number;
  minRight?: number;
  left: ComponentChildren;
  right: ComponentChildren;
}) {
  const def = props.defaultFraction ?? 0.38;
  const minLeft = props.minLeft ?? 300;
  const minRight = props.minRight ?? 360;
  const box = useRef<HTMLDivElement>(null);
  const [fraction, setFraction] = useState(() => readSplit(props.storageKey, def));
  const [width, setWidth] = useState(0);
  const [dragging, setDragging] = useState(false);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!dragging) return;
    const move = (e: PointerEvent) => {
      const el = box.current;
      if (!el) return;
      const r = el.getBoundingClientRect();
      if (r.width <= 0) return;
      setFraction(clampFraction((e.clientX - r.left) / r.width, r.width, minLeft, minRight));
    };
    const up = () => setDragging(false);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  }, [dragging, minLeft, minRight]);

  const shown = clampFraction(fraction, width, minLeft, minRight);
  useEffect(() => {
    if (!dragging) writeSplit(props.storageKey, shown);
  }, [dragging, shown, props.storageKey]);

  return (
    <div ref={box} class={dragging ? 'split-pane dragging' : 'split-pane'}>
      <div class="split-left" style={{ width: `${shown * 100}%` }}>
        {props.left}
      </div>
      <div
        class="split-divider"
        onPointerDown={(e) => {
          e.preventDefault();
          setDragging(true);
        }}
        onDblClick={() => setFraction(clampFraction(def, width, minLeft, minRight))}
      />
      <div class="split-right">{props.right}</div>
    </div>
  );
}

// A panel under its anchor; a press outside or Escape closes it, and so does a sheet that
// opens while it is open (from the panel or from anywhere else): the panel never waits behind it.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { sheetStore } from '../stores/feedback';
import { useEscape } from './useEscape';

const stop = (e: Event) => e.stopPropagation();

export function popoverPlace(anchor: DOMRect, width: number) {
  return { top: anchor.bottom + 6, left: Math.max(8, Math.min(anchor.left, window.innerWidth - width - 8)) };
}

export function Popover(props: {
  open: boolean;
  anchor: HTMLElement | null;
  onClose: () => void;
  width?: number;
  children: ComponentChildren;
}) {
  if (!props.open) return null;
  return <PopoverPanel {...props} />;
}

function PopoverPanel(props: { anchor: HTMLElement | null; onClose: () => void; width?: number; children: ComponentChildren }) {
  const width = props.width ?? 360;
  const [place, setPlace] = useState({ top: 0, left: 8 });
  useLayoutEffect(() => {
    if (props.anchor) setPlace(popoverPlace(props.anchor.getBoundingClientRect(), width));
  }, [props.anchor, width]);
  useEscape(props.onClose);
  const sheet = sheetStore.s.sheet.value;
  const [sheetAtOpening] = useState(sheet);
  useEffect(() => {
    if (sheet !== null && sheet !== sheetAtOpening) props.onClose();
  }, [sheet]);
  return (
    <div class="popover-overlay" onMouseDown={props.onClose}>
      <div
        class="popover-panel"
        style={{
          top: `${place.top}px`,
          left: `${place.left}px`,
          width: `${width}px`,
          maxHeight: `${Math.min(520, window.innerHeight - 100)}px`,
        }}
        onMouseDown={stop}
      >
        {props.children}
      </div>
    </div>
  );
}

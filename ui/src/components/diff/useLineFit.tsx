// How many cells of monospace text fit on one line of a wrapped diff, unified and side by
// side (0 while not known). A hidden probe in the pane gives the width of a cell and of a
// scrollbar; the fit is read again whenever the pane's width or the font changes.
import type { JSX, RefObject } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface LineFit {
  unified: number;
  split: number;
}

const unknown: LineFit = { unified: 0, split: 0 };
const probeCells = 16;

function readFit(pane: HTMLElement, probe: HTMLElement): LineFit {
  const cells = probe.querySelector('.diff-probe-cells');
  const bar = probe.querySelector('.diff-probe-bar') as HTMLElement | null;
  if (!cells || !bar) return unknown;
  const cell = cells.getBoundingClientRect().width / probeCells;
  const style = getComputedStyle(pane);
  const gutter = parseFloat(style.getPropertyValue('--diff-gutter'));
  const pad = parseFloat(style.getPropertyValue('--diff-code-pad'));
  // The rows are as wide as the list inside its scrollbar; two pixels spare for rounding.
  const row = pane.clientWidth - (bar.offsetWidth - bar.clientWidth) - 2;
  if (!(cell > 0) || !(gutter >= 0) || !(pad >= 0) || !(row > 0)) return unknown;
  const fit = (text: number) => Math.max(0, Math.floor(text / cell));
  // Side by side, the two cells share the row less the border between them.
  return { unified: fit(row - 2 * gutter - pad), split: fit((row - 1) / 2 - gutter - pad) };
}

export function useLineFit(): { fit: LineFit; pane: RefObject<HTMLDivElement>; probe: JSX.Element } {
  const pane = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState(unknown);
  useLayoutEffect(() => {
    const p = pane.current;
    const q = probe.current;
    const cells = q?.querySelector('.diff-probe-cells');
    if (!p || !q || !cells) return;
    const read = () => {
      const next = readFit(p, q);
      setFit((old) => (old.unified === next.unified && old.split === next.split ? old : next));
    };
    read();
    const observer = new ResizeObserver(read);
    observer.observe(p);
    observer.observe(cells);
    return () => observer.disconnect();
  }, []);
  const element = (
    <div class="diff-probe" ref={probe} aria-hidden="true">
      <div class="diff-probe-bar" />
      <span class="diff-probe-cells" data-cells={'0'.repeat(probeCells)} />
    </div>
  );
  return { fit, pane, probe: element };
}

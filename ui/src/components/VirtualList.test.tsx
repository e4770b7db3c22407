import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { giveElementsSizeInFile } from '../test/sizes';
import { VirtualList } from './VirtualList';

// The window's list is 600 px tall here; rows are placed by the flow, so a row's top is the
// sum of the margins and heights of the rows drawn before it, and its own margin.
giveElementsSizeInFile(300, 600);

let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
});

const rows = () => [...host.querySelectorAll<HTMLElement>('.virtual-row')];

// Each drawn row's index and its top in the flow of the list's inner box.
function flowTops(): [number, number][] {
  let y = 0;
  return rows().map((row) => {
    y += parseFloat(row.style.marginTop || '0');
    const top = y;
    y += parseFloat(row.style.height);
    return [Number(row.dataset.index), top];
  });
}

async function scrollTo(offset: number) {
  const scroller = host.querySelector<HTMLElement>('.virtual-scroll')!;
  Object.defineProperty(scroller, 'scrollTop', { configurable: true, value: offset });
  await act(async () => {
    scroller.dispatchEvent(new Event('scroll'));
  });
}

describe('rows placed in the flow', () => {
  const items = Array.from({ length: 5000 }, (_, i) => i);
  // Heights of 20 and 31 px in turns: a row's place is the sum of the heights above it.
  const start = (i: number) => Math.floor(i / 2) * 51 + (i % 2) * 20;
  const cases: [string, number][] = [
    ['at the top', 0],
    ['scrolled a little', 333],
    ['far down', 60_000],
    ['at the end', start(5000) - 600],
  ];
  it.each(cases)('%s: every row stands at its own start', async (_name, offset) => {
    await act(async () => {
      render(
        <VirtualList items={items} rowHeight={(_n, i) => (i % 2 === 0 ? 20 : 31)} overscan={3} rowKey={(n) => n} row={(n) => <span>{n}</span>} />,
        host,
      );
    });
    await scrollTo(offset);
    const drawn = flowTops();
    expect(drawn.length).toBeGreaterThan(10);
    for (const [index, top] of drawn) expect([index, top]).toEqual([index, start(index)]);
    // The rows drawn cover the view.
    expect(drawn[0][1]).toBeLessThanOrEqual(offset);
    expect(drawn[drawn.length - 1][1]).toBeGreaterThanOrEqual(Math.min(offset + 600, start(4999)) - 31);
  });

  it('keeps the focused row, far above the view, at its own start', async () => {
    await act(async () => {
      render(
        <VirtualList items={items} rowHeight={27} overscan={2} rowKey={(n) => n} row={(n) => <button type="button">{n}</button>} />,
        host,
      );
    });
    await scrollTo(27 * 40);
    const button = [...host.querySelectorAll('button')].find((b) => b.textContent === '42')!;
    await act(async () => {
      button.focus();
    });
    await scrollTo(27 * 3000);
    const drawn = flowTops();
    expect(drawn.slice(0, 3).map(([i]) => i)).toEqual([41, 42, 43]);
    for (const [index, top] of drawn) expect([index, top]).toEqual([index, 27 * index]);
    expect(document.activeElement).toBe(button);
  });
});

describe('rows beyond the edges', () => {
  const items = Array.from({ length: 5000 }, (_, i) => i);
  const indexes = () => rows().map((row) => Number(row.dataset.index));
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, k) => from + k);
  // Rows of 27 px in a view of 600: rows 0 to 22 are in view at the top, row n at 27 * n.
  async function list() {
    await act(async () => {
      render(<VirtualList items={items} rowHeight={27} overscan={5} rowKey={(n) => n} row={(n) => <span>{n}</span>} />, host);
    });
  }
  const settle = () => act(() => new Promise<void>((done) => setTimeout(done, 250)));

  it('draws the rows in view alone while a scroll jumps, and the rest once it stops', async () => {
    await list();
    expect(indexes()).toEqual(range(0, 27));
    // Far past every row drawn: the rows in view, none beyond.
    await scrollTo(27 * 2000);
    expect(indexes()).toEqual(range(2000, 2022));
    // A step that keeps rows of the view on screen draws those beyond its edges again.
    await scrollTo(27 * 2010);
    expect(indexes()).toEqual(range(2005, 2037));
    await scrollTo(27 * 4000);
    expect(indexes()).toEqual(range(4000, 4022));
    await settle();
    expect(indexes()).toEqual(range(3995, 4027));
  });

  it('keeps the focused row through a jump', async () => {
    await list();
    await scrollTo(27 * 100);
    const button = host.querySelector<HTMLElement>('.virtual-row[data-index="105"]')!;
    button.tabIndex = 0;
    await act(async () => {
      button.focus();
    });
    await scrollTo(27 * 3000);
    expect(indexes()).toEqual([104, 105, 106, ...range(3000, 3022)]);
  });
});

// The test DOM lays nothing out: every element measures 0 × 0, so a virtualized list would
// draw no rows. This gives elements a fixed size (and a ResizeObserver that reports it once)
// so the lists render as they would in a window of that size.
import { afterAll, beforeAll } from 'vitest';

const dims = ['offsetWidth', 'offsetHeight', 'clientWidth', 'clientHeight'] as const;

export function giveElementsSize(width = 1000, height = 600): () => void {
  const proto = HTMLElement.prototype;
  const own = dims.map((d) => Object.getOwnPropertyDescriptor(proto, d));
  const savedRect = proto.getBoundingClientRect;
  const g = globalThis as { ResizeObserver?: unknown };
  const savedObserver = g.ResizeObserver;

  for (const d of dims) {
    Object.defineProperty(proto, d, { configurable: true, get: () => (d.endsWith('Width') ? width : height) });
  }
  proto.getBoundingClientRect = function () {
    return { x: 0, y: 0, top: 0, left: 0, right: width, bottom: height, width, height, toJSON: () => ({}) } as DOMRect;
  };
  class SizedResizeObserver {
    constructor(private readonly cb: ResizeObserverCallback) {}
    observe(target: Element) {
      const entry = { target, contentRect: { width, height }, borderBoxSize: [{ inlineSize: width, blockSize: height }] };
      this.cb([entry as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
    }
    unobserve() {}
    disconnect() {}
  }
  g.ResizeObserver = SizedResizeObserver;

  return () => {
    dims.forEach((d, i) => {
      const desc = own[i];
      if (desc) Object.defineProperty(proto, d, desc);
      else delete (proto as unknown as Record<string, unknown>)[d];
    });
    proto.getBoundingClientRect = savedRect;
    g.ResizeObserver = savedObserver;
  };
}

// Gives every element that size for all the tests of the file that calls it.
export function giveElementsSizeInFile(width?: number, height?: number): void {
  let restore: () => void;
  beforeAll(() => {
    restore = giveElementsSize(width, height);
  });
  afterAll(() => restore());
}

// The test DOM lays nothing out: every element measures 0 × 0, so a virtualized list would
// draw no rows. This gives elements a fixed size (and a ResizeObserver that reports it once)
// so the lists render as they would in a window of that size.

export function giveElementsSize(width = 1000, height = 600): () => void {
  const proto = HTMLElement.prototype;
  const saved = {
    offsetWidth: Object.getOwnPropertyDescriptor(proto, 'offsetWidth'),
    offsetHeight: Object.getOwnPropertyDescriptor(proto, 'offsetHeight'),
    getBoundingClientRect: proto.getBoundingClientRect,
    resizeObserver: (globalThis as { ResizeObserver?: unknown }).ResizeObserver,
  };
  Object.defineProperty(proto, 'offsetWidth', { configurable: true, get: () => width });
  Object.defineProperty(proto, 'offsetHeight', { configurable: true, get: () => height });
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
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver = SizedResizeObserver;
  return () => {
    if (saved.offsetWidth) Object.defineProperty(proto, 'offsetWidth', saved.offsetWidth);
    if (saved.offsetHeight) Object.defineProperty(proto, 'offsetHeight', saved.offsetHeight);
    proto.getBoundingClientRect = saved.getBoundingClientRect;
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = saved.resizeObserver;
  };
}

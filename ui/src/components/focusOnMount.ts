// A ref that gives its element the focus once, when it first appears.
const focused = new WeakSet<HTMLElement>();

export function focusOnMount(el: HTMLElement | null): void {
  if (!el || focused.has(el)) return;
  focused.add(el);
  queueMicrotask(() => el.focus());
}

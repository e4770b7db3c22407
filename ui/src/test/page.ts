// Parts of the page drawn into the test DOM over the page's shared stores: the stores put back
// as a fresh page has them, an element to draw into, and the reads and clicks such tests make.
import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { expect } from 'vitest';
import { confirmStore, sheetStore, toastStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { settingsStore } from '../stores/settings';
import { flush } from './ipc';

// Nothing stored, no repository open, no toast, question or sheet, and the texts in the
// page's own language.
export function resetPageStores(): void {
  localStorage.clear();
  for (const p of [...repoStore.get().openPaths]) repoStore.close(p);
  toastStore.set({ toasts: [] });
  confirmStore.set({ pending: null });
  sheetStore.close();
  settingsStore.set({ language: 'es' });
}

// A fresh element of the document to draw into.
export function mountPoint(): HTMLElement {
  const root = document.createElement('div');
  document.body.appendChild(root);
  return root;
}

// Draws `node` into a fresh element of the document.
export async function mount(node: ComponentChild): Promise<HTMLElement> {
  const root = mountPoint();
  await act(() => render(node, root));
  return root;
}

// Takes what was drawn into `root` down (its effects clean up) and the element away.
export async function unmount(root: HTMLElement): Promise<void> {
  await act(() => render(null, root));
  root.remove();
}

// The reads and clicks of a test over what `scope` gives (the element drawn into, or the
// whole document where a popover stands outside it). Settling lets `ticks` promise turns run
// inside `act`, so the renders and effects they cause run too.
export function pageQueries(scope: () => ParentNode, ticks = 30) {
  const settle = () =>
    act(async () => {
      await flush(ticks);
    });
  const q = <T extends Element = HTMLElement>(sel: string) => scope().querySelector<T>(sel);
  const all = <T extends Element = HTMLElement>(sel: string) => [...scope().querySelectorAll<T>(sel)];
  const byText = (label: string) => all<HTMLButtonElement>('button').find((b) => b.textContent?.trim() === label);
  // Clicks the element, or the one the selector finds, and settles; a test fails where there is none.
  const click = async (target: Element | string | null | undefined) => {
    const el = typeof target === 'string' ? q(target) : target;
    expect(el, typeof target === 'string' ? target : undefined).toBeTruthy();
    await act(() => (el as HTMLElement).click());
    await settle();
  };
  return { settle, q, all, byText, click };
}

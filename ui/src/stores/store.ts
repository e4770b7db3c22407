// A small observable store on signals: one signal per field, so a view redraws only for
// the fields it reads; `set` writes several fields in one update.
import { batch, signal, type Signal } from '@preact/signals';

export type Fields<T> = { readonly [K in keyof T]: Signal<T[K]> };

export interface Store<T extends object> {
  readonly s: Fields<T>;
  get(): T;
  set(patch: Partial<T>): void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  const s = {} as { [K in keyof T]: Signal<T[K]> };
  for (const key of Object.keys(initial) as (keyof T)[]) s[key] = signal(initial[key]);
  return {
    s,
    get() {
      const out = {} as T;
      for (const key of Object.keys(s) as (keyof T)[]) out[key] = s[key].peek();
      return out;
    },
    set(patch) {
      batch(() => {
        for (const key of Object.keys(patch) as (keyof T)[]) {
          if (!(key in s)) throw new Error(`unknown store field ${String(key)}`);
          s[key].value = patch[key] as T[keyof T];
        }
      });
    },
  };
}

// The framework's injected page runtime, as a test stands it up in the test DOM: records
// every command call with its argument JSON text, answers from a table of routes, and
// delivers events to the page's subscriptions.
import { act } from 'preact/test-utils';

export type Route = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
  json: string;
}

export interface FakeIpc {
  calls: RecordedCall[];
  routes: Record<string, Route>;
  commands(): string[];
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
}

export function installIpc(routes: Record<string, Route> = {}): FakeIpc {
  const calls: RecordedCall[] = [];
  const callbacks = new Map<number, (data: unknown) => void>();
  const subscriptions = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextEvent = 1;
  const fake: FakeIpc = {
    calls,
    routes,
    commands: () => calls.map((c) => c.cmd),
    emit(event, payload) {
      for (const [id, sub] of subscriptions) {
        if (sub.event === event) callbacks.get(sub.handler)?.({ event, id, payload });
      }
    },
    listeners: (event) => [...subscriptions.values()].filter((s) => s.event === event).length,
  };
  const ipc = {
    invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args, json: JSON.stringify(args) });
      if (cmd === 'plugin:event|listen' && !fake.routes[cmd]) {
        const id = nextEvent++;
        subscriptions.set(id, { event: String(args.event), handler: Number(args.handler) });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten' && !fake.routes[cmd]) {
        subscriptions.delete(Number(args.eventId));
        return Promise.resolve(null);
      }
      const route = fake.routes[cmd];
      if (!route) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(route(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    transformCallback(fn: (data: unknown) => void) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
  };
  Object.defineProperty(window, '__TARNWICK_IPC__', { value: ipc, configurable: true, writable: true });
  return fake;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (r: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every settled promise run its callbacks.
export async function flush(times = 10): Promise<void> {
  for (let i = 0; i < times; i++) await Promise.resolve();
}

export const commandError = (message: string) => ({ code: 'operation', message });

// Waits, a task at a time and drawing between, until `check` passes; throws the check's own
// failure if it still fails after `ms`. For what the page draws later than the next
// microtask: a long list is built a slice per frame, and a slow machine may need several
// slices even for a short one.
export async function until(check: () => void, ms = 4_000): Promise<void> {
  const end = Date.now() + ms;
  for (;;) {
    try {
      check();
      return;
    } catch (e) {
      if (Date.now() >= end) throw e;
    }
    await act(() => new Promise<void>((done) => setTimeout(done, 10)));
  }
}

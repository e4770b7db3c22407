// The page's own copy of the framework's page interface: the command call, event
// subscriptions and the window calls. The framework's runtime script is injected into the
// page at document start; this module only talks to it.

interface Internals {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __TARNWICK_IPC__?: Internals;
  }
}

function internals(): Internals {
  const ipc = window.__TARNWICK_IPC__;
  if (!ipc) throw new Error('the command channel is not available');
  return ipc;
}

// Calls a command by name with one object of arguments; resolves with its JSON answer and
// rejects with the back end's rejection value as it came.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return internals().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}
export type UnlistenFn = () => void;

// Subscribes to an event; resolves once the subscription is in place.
export async function listen<T>(event: string, handler: (e: Event<T>) => void): Promise<UnlistenFn> {
  const ipc = internals();
  const callback = ipc.transformCallback((data) => handler(data as Event<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback });
  } catch (e) {
    ipc.unregisterCallback(callback);
    throw e;
  }
  return () => {
    ipc.unregisterCallback(callback);
    void invoke('plugin:event|unlisten', { event, eventId }).catch(() => undefined);
  };
}

// The window's focus events, reported as true on focus and false on blur.
export async function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  const offFocus = await listen<null>('tarnwick://focus', () => handler(true));
  const offBlur = await listen<null>('tarnwick://blur', () => handler(false));
  return () => {
    offFocus();
    offBlur();
  };
}

const label = 'main';
export const appWindow = {
  minimize: () => invoke<null>('plugin:window|minimize', { label }),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize', { label }),
  close: () => invoke<null>('plugin:window|close', { label }),
  startDragging: () => invoke<null>('plugin:window|start_dragging', { label }),
};

export const appVersion = () => invoke<string>('plugin:app|version');

export interface OpenDialogOptions {
  directory: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}
// The chosen path, or null when the dialog was cancelled.
export async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  const answer = await invoke<unknown>('plugin:dialog|open', { options: { multiple: false, ...options } });
  return typeof answer === 'string' ? answer : null;
}

export const writeClipboardText = (text: string) => invoke<null>('plugin:clipboard-manager|write_text', { text });

// Marks an element as the window's drag region.
export const dragRegion = { 'data-tarnwick-drag-region': '' } as const;

// The page's feedback: toasts, the one open sheet, and the one pending confirmation.
import type { ChunkCallback } from '../api';
import { readFlag, writeFlag } from './storage';
import { createStore } from './store';

// Toasts ------------------------------------------------------------------------------------

// A 'stopped' toast is an operation that stopped on conflicts: no failure, but work left to
// the user, with the way to it and git's own text beside the message.
export type ToastState = 'running' | 'success' | 'error' | 'stopped';
export interface Toast {
  id: number;
  state: ToastState;
  message: string;
  retry?: () => void;
  retryLabel?: string;
  detail?: string;
  show?: { label: string; run: () => void };
}

export const successToastMs = 4000;

export function makeToastStore() {
  const store = createStore<{ toasts: Toast[] }>({ toasts: [] });
  let nextId = 1;
  const update = (id: number, change: Partial<Toast>) => {
    const list = store.s.toasts.peek();
    if (!list.some((t) => t.id === id)) return false;
    store.set({ toasts: list.map((t) => (t.id === id ? { ...t, ...change } : t)) });
    return true;
  };
  const api = {
    start(message: string): number {
      const id = nextId++;
      store.set({ toasts: [...store.s.toasts.peek(), { id, state: 'running', message }] });
      return id;
    },
    succeed(id: number, message: string, retry?: () => void, retryLabel?: string) {
      if (!update(id, { state: 'success', message, retry, retryLabel, detail: undefined, show: undefined })) return;
      if (!retry) {
        setTimeout(() => {
          const t = store.s.toasts.peek().find((x) => x.id === id);
          if (t && t.state === 'success') api.dismiss(id);
        }, successToastMs);
      }
    },
    // `detail`: git's own text when the message says the cause in our words.
    fail(id: number, message: string, retry?: () => void, retryLabel?: string, detail?: string) {
      update(id, { state: 'error', message, retry, retryLabel, detail });
    },
    // Stays until it is dismissed or turned into another state.
    stop(id: number, message: string, detail: string, show: { label: string; run: () => void }) {
      update(id, { state: 'stopped', message, detail, show, retry: undefined, retryLabel: undefined });
    },
    success(message: string) {
      api.succeed(api.start(message), message);
    },
    error(message: string, retry?: () => void, retryLabel?: string) {
      api.fail(api.start(message), message, retry, retryLabel);
    },
    dismiss(id: number) {
      const list = store.s.toasts.peek();
      if (list.some((t) => t.id === id)) store.set({ toasts: list.filter((t) => t.id !== id) });
    },
  };
  return Object.assign(store, api);
}

export const toastStore = makeToastStore();

// Sheets ------------------------------------------------------------------------------------

export interface OutputPayload {
  title: string;
  text: string;
  run?: (onChunk: ChunkCallback) => Promise<string>;
  extra?: { label: string; onClick: () => void };
  width?: number;
}
export interface AuthPayload {
  remoteName: string;
  remoteUrl: string;
  retry: () => void;
}
export interface BranchSwitchPayload {
  branch: string;
  kind: 'switch' | 'conflict';
  create?: boolean;
}

export type Sheet =
  | { kind: 'clone' }
  | { kind: 'auth'; payload: AuthPayload }
  | { kind: 'stash' }
  | { kind: 'conflicts' }
  | { kind: 'repoSettings' }
  | { kind: 'aiSettings' }
  | { kind: 'appearance' }
  | { kind: 'createTag'; oid: string | null }
  | { kind: 'branchCompare'; branch: string }
  | { kind: 'output'; payload: OutputPayload }
  | { kind: 'branchSwitch'; payload: BranchSwitchPayload }
  | { kind: 'blame'; path: string }
  | { kind: 'renameBranch'; branch: string };

export function makeSheetStore() {
  const store = createStore<{ sheet: Sheet | null }>({ sheet: null });
  return Object.assign(store, {
    open(sheet: Sheet) {
      store.set({ sheet });
    },
    openClone() {
      store.set({ sheet: { kind: 'clone' } });
    },
    openAuth(payload: AuthPayload) {
      store.set({ sheet: { kind: 'auth', payload } });
    },
    close() {
      if (store.s.sheet.peek() !== null) store.set({ sheet: null });
    },
  });
}

export const sheetStore = makeSheetStore();

// Confirmations -----------------------------------------------------------------------------

export const confirmOps = [
  'deleteBranch',
  'deleteRemoteBranch',
  'removeRepository',
  'trashRepository',
  'forcePush',
  'stashPop',
  'stashDrop',
  'discardFile',
  'discardAll',
  'undoMerge',
  'amendPublished',
  'resetHard',
  'deleteLocalTag',
  'deleteRemoteTag',
  'pullBeforeWorktree',
  'closeWorktree',
  'bringWorktreeBranch',
  'removeWorktree',
] as const;
export type ConfirmOp = (typeof confirmOps)[number];

export interface PendingConfirm {
  op: ConfirmOp;
  args: Record<string, string | number>;
  destructive: boolean;
  answer: (yes: boolean) => void;
}

export const skipFlagName = (op: ConfirmOp) => `confirm.${op}.skip`;

export function makeConfirmStore() {
  const store = createStore<{ pending: PendingConfirm | null }>({ pending: null });
  return Object.assign(store, {
    confirm(op: ConfirmOp, args: Record<string, string | number> = {}, options?: { destructive?: boolean }) {
      if (readFlag(skipFlagName(op), false)) return Promise.resolve(true);
      return new Promise<boolean>((answer) => {
        store.set({ pending: { op, args, destructive: options?.destructive ?? true, answer } });
      });
    },
    resolve(yes: boolean) {
      const pending = store.s.pending.peek();
      store.set({ pending: null });
      pending?.answer(yes);
    },
    skipFromNowOn(op: ConfirmOp) {
      writeFlag(skipFlagName(op), true);
    },
  });
}

export const confirmStore = makeConfirmStore();

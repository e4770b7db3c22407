// The update check, the banner's state and the install with its download progress.
import { api } from '../api';
import { listen } from '../api/framework';
import type { UpdateInfo, UpdateProgressPayload } from '../api/types';
import { errorText } from '../lib/errors';
import { createStore } from './store';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'installing' | 'error';

export interface UpdaterState {
  status: UpdaterStatus;
  info: UpdateInfo | null;
  progress: UpdateProgressPayload | null;
  error: string | null;
  dismissed: boolean;
}

export function makeUpdaterStore() {
  const store = createStore<UpdaterState>({ status: 'idle', info: null, progress: null, error: null, dismissed: false });
  return Object.assign(store, {
    async check(silent = false): Promise<void> {
      store.set({ status: 'checking', error: null, dismissed: false });
      try {
        const info = await api.checkUpdate();
        store.set({ info: info ?? null, status: info ? 'available' : 'upToDate' });
      } catch (e) {
        if (silent) store.set({ status: 'idle', error: null });
        else store.set({ status: 'error', error: errorText(e) });
      }
    },
    async install(): Promise<void> {
      store.set({ status: 'installing', error: null, progress: { downloaded: 0, total: null } });
      let unlisten: (() => void) | null = null;
      try {
        unlisten = await listen<UpdateProgressPayload>('update:progress', (e) => store.set({ progress: e.payload }));
        await api.installUpdate();
      } catch (e) {
        store.set({ status: 'error', error: errorText(e) });
      } finally {
        unlisten?.();
      }
    },
    dismiss() {
      store.set({ dismissed: true });
    },
  });
}

export const updaterStore = makeUpdaterStore();

// The lines of release notes: list marks "- " and "* " removed, blank lines dropped.
export function releaseNoteLines(notes: string | null): string[] {
  return (notes ?? '')
    .split('\n')
    .map((line) => line.replace(/^[-*][ \t]+/, '').trim())
    .filter((line) => line !== '');
}

// The window around the page: whether it has a backdrop, and its focus, which brings the
// active repository's state up to date.
import { api } from '../api';
import { onFocusChanged, type UnlistenFn } from '../api/framework';
import { repoStore } from './repo';

export const windowShellStore = {
  // Whether the window draws a backdrop behind the page (false when it cannot tell).
  async hasBackdrop(): Promise<boolean> {
    try {
      return (await api.hasMica()) === true;
    } catch {
      return false;
    }
  },
  // On every focus of the window, the active repository is read again as a whole.
  refreshOnFocus(): Promise<UnlistenFn> {
    return onFocusChanged((focused) => {
      const key = repoStore.s.activePath.peek();
      if (focused && key) void repoStore.refresh(key, 'full').catch(() => undefined);
    });
  },
};

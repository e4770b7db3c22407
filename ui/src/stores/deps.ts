// The page stores a repository tool acts through; tests hand in fresh ones.
import { confirmStore, sheetStore, toastStore } from './feedback';
import { repoStore } from './repo';
import { uiPrefsStore } from './uiPrefs';

export interface ToolDeps {
  repos?: typeof repoStore;
  toasts?: typeof toastStore;
  sheets?: typeof sheetStore;
  confirms?: typeof confirmStore;
  prefs?: typeof uiPrefsStore;
}

export const toolDeps = (deps: ToolDeps) => ({
  repos: deps.repos ?? repoStore,
  toasts: deps.toasts ?? toastStore,
  sheets: deps.sheets ?? sheetStore,
  confirms: deps.confirms ?? confirmStore,
  prefs: deps.prefs ?? uiPrefsStore,
});

// One opening of the conflict editor: the resolutions it queues (one at a time, with the
// last failure kept to show), the abort question and the AI suggestion for one file. A
// suggestion is only ever text; writing it is a separate choice of the user.
import { api } from '../api';
import { writeClipboardText } from '../api/framework';
import { errorText } from '../lib/errors';
import { sheetStore, toastStore } from './feedback';
import { repoStore, type RunOptions } from './repo';
import { createStore } from './store';

export interface Suggestion {
  path: string;
  text: string;
  running: boolean;
  error: string | null;
}

export interface ConflictEditorState {
  pending: boolean;
  operationError: string | null;
  abortConfirmOpen: boolean;
  suggestion: Suggestion | null;
}

export function makeConflictEditor(repos = repoStore, sheets = sheetStore) {
  const store = createStore<ConflictEditorState>({
    pending: false,
    operationError: null,
    abortConfirmOpen: false,
    suggestion: null,
  });
  // Only the latest AI request may update the suggestion.
  let suggestionToken = 0;

  const busy = () => repos.s.busy.peek() || store.s.pending.peek();

  // A continue or abort says so to the queue, which settles the notice of the stop. A
  // continue that stops on conflicts again (a rebase's next commit) shows them, not an error.
  async function operate(
    label: string,
    action: (repo: string) => Promise<unknown>,
    closes: boolean,
    conflictEnd?: RunOptions['conflictEnd'],
  ): Promise<boolean> {
    const repo = repos.s.activePath.peek();
    if (!repo || busy()) return false;
    store.set({ pending: true, operationError: null });
    const ok = await repos.run(
      label,
      async () => {
        try {
          await action(repo);
        } catch (e) {
          store.set({ operationError: errorText(e) });
          throw e;
        }
      },
      { repo, conflictEnd, onStop: () => store.set({ operationError: null }) },
    );
    store.set({ pending: false });
    if (ok && closes) sheets.close();
    return ok;
  }

  function dismissSuggestion(): void {
    suggestionToken += 1;
    store.set({ suggestion: null });
  }

  return Object.assign(store, {
    busy,
    useSide: (path: string, incoming: boolean, label: string) =>
      operate(label, (repo) => api.resolveConflictSide(repo, path, incoming), false),
    markResolved: (path: string, content: string, label: string) =>
      operate(label, (repo) => api.resolveConflict(repo, path, content), false),
    useDisk: (path: string, label: string) => operate(label, (repo) => api.resolveConflictFromDisk(repo, path), false),
    continueOperation: (label: string) => operate(label, (repo) => api.continueConflict(repo), true, 'continued'),
    async abort(label: string): Promise<boolean> {
      if (busy()) return false;
      const ok = await operate(label, (repo) => api.abortConflict(repo), true, 'aborted');
      store.set({ abortConfirmOpen: false });
      return ok;
    },
    askAbort(open: boolean) {
      store.set({ abortConfirmOpen: open });
    },
    // Writes the proposed block as the file it was proposed for, on the user's choice only.
    applySuggestion(content: string, label: string): Promise<boolean> {
      const s = store.s.suggestion.peek();
      if (!s || s.running || s.error !== null) return Promise.resolve(false);
      return operate(label, (repo) => api.resolveConflict(repo, s.path, content), false);
    },
    async suggest(path: string): Promise<void> {
      const repo = repos.s.activePath.peek();
      if (!repo || busy()) return;
      suggestionToken += 1;
      const token = suggestionToken;
      const current = () => token === suggestionToken;
      store.set({ suggestion: { path, text: '', running: true, error: null } });
      try {
        const reply = await api.explainConflict(repo, path, (chunk) => {
          const s = store.s.suggestion.peek();
          if (current() && s) store.set({ suggestion: { ...s, text: s.text + chunk } });
        });
        if (current()) store.set({ suggestion: { path, text: reply, running: false, error: null } });
      } catch (e) {
        const s = store.s.suggestion.peek();
        if (current() && s) store.set({ suggestion: { ...s, running: false, error: errorText(e) } });
      }
    },
    dismissSuggestion,
    async copy(text: string): Promise<void> {
      try {
        await writeClipboardText(text);
      } catch (e) {
        toastStore.error(errorText(e));
      }
    },
  });
}

export type ConflictEditor = ReturnType<typeof makeConflictEditor>;

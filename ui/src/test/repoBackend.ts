// A back end over the fake command layer that answers every read of a repository refresh,
// and fresh page stores bound to it, for tests of the stores that act on a repository.
import { makeConfirmStore, makeSheetStore, makeToastStore } from '../stores/feedback';
import { makeRepoStore } from '../stores/repo';
import { makeReviewProfileStore } from '../stores/reviewProfiles';
import { makeSettingsStore, settingsStore } from '../stores/settings';
import { makeUiPrefsStore } from '../stores/uiPrefs';
import { repoRoutes } from './backend';
import { flush, installIpc, type FakeIpc, type Route } from './ipc';

export const testRepo = '/w/repo/';

// The answers of every refresh read for the test repository: a local main without upstream.
export function refreshRoutes(): Record<string, Route> {
  return repoRoutes(testRepo, {
    open_repository: (a) => (String(a.path).endsWith('/') ? a.path : `${a.path}/`),
    conflict_operation: () => '',
    get_branches: () => [{ name: 'main', isCurrent: true, hasRemote: false }],
    sync_status: () => ({ ahead: 0, behind: 0, hasUpstream: false }),
    head_oid: () => 'h'.repeat(40),
  });
}

export interface TestPage {
  ipc: FakeIpc;
  repos: ReturnType<typeof makeRepoStore>;
  toasts: ReturnType<typeof makeToastStore>;
  sheets: ReturnType<typeof makeSheetStore>;
  confirms: ReturnType<typeof makeConfirmStore>;
  prefs: ReturnType<typeof makeUiPrefsStore>;
  count(cmd: string): number;
  argsOf(cmd: string): Record<string, unknown>[];
  errors(): string[];
}

// Starts a store's own reads (its effects) and lets their first answers arrive.
export async function started<S extends { start(): () => void }>(store: S): Promise<S> {
  store.start();
  await flush();
  return store;
}

// Opens the test repository in fresh stores; `routes` replace or add answers.
export async function openTestRepo(routes: Record<string, Route> = {}): Promise<TestPage> {
  localStorage.clear();
  // Texts are checked in the page's own language.
  settingsStore.setLanguage('es');
  const ipc = installIpc({ ...refreshRoutes(), ...routes });
  const toasts = makeToastStore();
  const repos = makeRepoStore({ settings: makeSettingsStore(), toasts, reviewProfiles: makeReviewProfileStore() });
  await repos.open(testRepo);
  await flush();
  return {
    ipc,
    repos,
    toasts,
    sheets: makeSheetStore(),
    confirms: makeConfirmStore(),
    prefs: makeUiPrefsStore(),
    count: (cmd) => ipc.calls.filter((c) => c.cmd === cmd).length,
    argsOf: (cmd) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    errors: () => toasts.get().toasts.filter((x) => x.state === 'error').map((x) => x.message),
  };
}

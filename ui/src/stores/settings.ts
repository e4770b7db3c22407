// Language, appearance, accent, the remembered repositories and the favourite branches.
import { effect } from '@preact/signals';
import { api } from '../api';
import { applyAppearance, onSystemSchemeChange, setDocumentLanguage, setThemeAttribute } from '../i18n/appearance';
import { startLanguage, type LanguageCode } from '../i18n/lookup';
import { readJson, readText, writeJson, writeText } from './storage';
import { createStore } from './store';

export interface SettingsState {
  language: LanguageCode;
  appearanceMode: string;
  accentColorHex: string;
  openRepoPaths: string[];
  activeRepoPath: string | null;
  recentRepos: string[];
  favoriteBranches: Record<string, string[]>;
}

const textList = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];

function favouriteMap(v: unknown): Record<string, string[]> {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return {};
  const out: Record<string, string[]> = {};
  for (const [k, list] of Object.entries(v)) out[k] = textList(list);
  return out;
}

function webViewLanguage(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.language;
}

export function readSettings(): SettingsState {
  const stored = readText('ui.language', '');
  const active = readText('activeRepoPath', '');
  return {
    language: startLanguage(stored === '' ? null : stored, webViewLanguage()),
    appearanceMode: readText('appearanceMode', '') || 'system',
    accentColorHex: readText('accentColorHex', ''),
    openRepoPaths: textList(readJson<unknown>('openRepoPaths', [])),
    activeRepoPath: active === '' ? null : active,
    recentRepos: textList(readJson<unknown>('recentRepos', [])),
    favoriteBranches: favouriteMap(readJson<unknown>('favoriteBranches', {})),
  };
}

export function makeSettingsStore() {
  const store = createStore<SettingsState>(readSettings());
  return Object.assign(store, {
    setLanguage(code: LanguageCode) {
      writeText('ui.language', code);
      store.set({ language: code });
      api.setLocale(code).catch(() => undefined);
    },
    setAppearanceMode(mode: string) {
      writeText('appearanceMode', mode);
      store.set({ appearanceMode: mode });
      applyAppearance(mode, store.s.accentColorHex.peek());
    },
    setAccentColorHex(hex: string) {
      writeText('accentColorHex', hex);
      store.set({ accentColorHex: hex });
      applyAppearance(store.s.appearanceMode.peek(), hex);
    },
    persistSession(paths: string[], active: string | null) {
      writeJson('openRepoPaths', paths);
      writeText('activeRepoPath', active ?? '');
      store.set({ openRepoPaths: [...paths], activeRepoPath: active });
    },
    addRecent(path: string) {
      const next = [path, ...store.s.recentRepos.peek().filter((p) => p !== path)].slice(0, 10);
      writeJson('recentRepos', next);
      store.set({ recentRepos: next });
    },
    toggleFavoriteBranch(repo: string, branch: string) {
      const all = store.s.favoriteBranches.peek();
      const list = all[repo] ?? [];
      const nextList = list.includes(branch) ? list.filter((b) => b !== branch) : [...list, branch];
      const next = { ...all, [repo]: nextList };
      writeJson('favoriteBranches', next);
      store.set({ favoriteBranches: next });
    },
  });
}

export type SettingsStore = ReturnType<typeof makeSettingsStore>;

// At the end of the first script turn: the appearance and the back end's language; then the
// system colour scheme is followed while the mode is "system". The document's language
// follows the interface language from the first draw on.
export function startSettings(store: SettingsStore): void {
  effect(() => setDocumentLanguage(store.s.language.value));
  // The theme attribute before the first draw, so no colour transitions from nothing.
  setThemeAttribute(store.s.appearanceMode.peek());
  queueMicrotask(() => {
    const { appearanceMode, accentColorHex, language } = store.get();
    applyAppearance(appearanceMode, accentColorHex);
    api.setLocale(language).catch(() => undefined);
  });
  onSystemSchemeChange(() => {
    if (store.s.appearanceMode.peek() === 'system') applyAppearance('system', store.s.accentColorHex.peek());
  });
}

export const settingsStore = makeSettingsStore();
startSettings(settingsStore);

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { SheetHost } from '../shell/Sheets';
import { aiSettingsStore, readAiSettings } from '../stores/aiSettings';
import { sheetStore, toastStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { readReviewProfiles, reviewProfileStore } from '../stores/reviewProfiles';
import { installIpc, type FakeIpc } from '../test/ipc';
import { mount, pageQueries, resetPageStores, unmount } from '../test/page';
import { refreshRoutes } from '../test/repoBackend';

const A = '/w/a/';
const key = 'sk-live-abcdef123456';
let ipc: FakeIpc;
let root: HTMLElement;
let secrets: Record<string, string>;
let repoFiles: { id: string; name: string; instructions: string }[];

const { settle, q, click } = pageQueries(() => root);
const type = async (sel: string, value: string, event = 'input') => {
  const el = q<HTMLInputElement>(sel);
  expect(el, sel).toBeTruthy();
  await act(() => {
    el!.value = value;
    el!.dispatchEvent(new Event(event, { bubbles: true }));
  });
  await settle();
};
const toasts = () => toastStore.s.toasts.peek().map((x) => `${x.state}:${x.message}`);
const argsOf = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(async () => {
  resetPageStores();
  secrets = {};
  repoFiles = [];
  ipc = installIpc({
    ...refreshRoutes(),
    secret_get: (a) => secrets[String(a.account)] ?? null,
    secret_set: (a) => {
      secrets[String(a.account)] = String(a.value);
      return null;
    },
    secret_delete: () => null,
    configure_ai_custom: () => null,
    set_prompt_config: () => null,
    preset_defaults: (a) =>
      a.preset === 'ollama'
        ? { protocol: 'openai', baseUrl: 'http://localhost:11434/v1', model: '' }
        : a.preset === 'copilot'
          ? { protocol: 'copilot', baseUrl: '', model: '' }
          : { protocol: 'openai', baseUrl: 'https://api.example/v1', model: 'small' },
    list_ai_models: () => ['small', 'large'],
    ai_cli_status: () => ({ installed: false, path: 'copilot', version: '' }),
    review_profiles: () => repoFiles,
    save_review_profile: (a) => {
      repoFiles = [...repoFiles.filter((p) => p.id !== a.id), { id: String(a.id), name: String(a.name), instructions: String(a.instructions) }];
      return null;
    },
    delete_review_profile: (a) => {
      repoFiles = repoFiles.filter((p) => p.id !== a.id);
      return null;
    },
  });
  aiSettingsStore.set(readAiSettings());
  reviewProfileStore.set(readReviewProfiles());
  root = await mount(<SheetHost />);
});
afterEach(async () => {
  sheetStore.close();
  await unmount(root);
});

const openSheet = async () => {
  await act(() => sheetStore.open({ kind: 'aiSettings' }));
  await settle();
};

describe('AI settings sheet', () => {
  it('asks for the key before listing a service, then saves it to the credential store only', async () => {
    await openSheet();
    expect(q('.sheet-title')!.textContent).toBe('Ajustes de IA');
    expect(q<HTMLButtonElement>('.ai-save')!.disabled).toBe(true);
    await click('.ai-load-models');
    expect(toasts()).toEqual(['error:Introduce la API key antes de cargar modelos']);
    expect(argsOf('list_ai_models')).toEqual([]);

    await type('.ai-base-url', 'https://api.example/v1');
    await type('.ai-api-key', key);
    await click('.ai-load-models');
    expect([...root.querySelectorAll('.ai-model option')].map((o) => o.textContent)).toEqual(['small', 'large']);
    expect(q<HTMLSelectElement>('.ai-model')!.value).toBe('small');
    await type('.ai-model', 'large', 'change');
    await type('.ai-language', 'Deutsch', 'change');
    await click('.ai-save');
    expect(q('.sheet-card')).toBeNull();
    expect(toasts()).toContain('success:Listo');
    expect(secrets).toEqual({ 'ai.openai': key });
    expect(argsOf('configure_ai_custom').at(-1)).toEqual({ protocol: 'openai', baseUrl: 'https://api.example/v1', model: 'large', apiKey: key });
    expect(argsOf('set_prompt_config').at(-1)).toMatchObject({ config: { language: 'Deutsch' } });
    const stored = Object.keys(localStorage).map((k) => localStorage.getItem(k) ?? '');
    expect(stored.some((v) => v.includes(key))).toBe(false);
    expect(toasts().some((x) => x.includes(key))).toBe(false);
  });

  it('a key the credential store fails to remove ends the save with its error, still counted as stored', async () => {
    secrets['ai.openai'] = key;
    ipc.routes.secret_delete = () => {
      throw { code: 'internal', message: 'The keyring is locked' };
    };
    aiSettingsStore.set({ baseUrl: 'https://api.example/v1', model: 'small' });
    await act(() => aiSettingsStore.init());
    await openSheet();
    expect(q<HTMLInputElement>('.ai-api-key')!.value).toBe(key);
    expect(q('.ai-configured')).toBeTruthy();

    await type('.ai-api-key', '');
    await click('.ai-save');
    expect(argsOf('secret_delete')).toEqual([{ account: 'ai.openai' }]);
    expect(toasts()).toEqual(['error:The keyring is locked']);
    // The sheet stays open and still says a key is stored, which the credential store keeps.
    expect(q('.sheet-card')).toBeTruthy();
    expect(q('.ai-configured')).toBeTruthy();
    expect(secrets).toEqual({ 'ai.openai': key });
  });

  it('a local server lists without a key; a command-line tool shows its status and may save empty', async () => {
    await openSheet();
    await type('.ai-preset', 'ollama', 'change');
    await click('.ai-load-models');
    expect(argsOf('list_ai_models')).toHaveLength(1);
    expect(q('.ai-api-key')).not.toBeNull();
    expect(q('.ai-configured')).not.toBeNull();

    await type('.ai-preset', 'copilot', 'change');
    expect(q('.ai-load-models')).toBeNull();
    expect(q('.ai-api-key')).toBeNull();
    expect(q<HTMLInputElement>('.ai-model')!.placeholder).toBe('Por defecto del CLI');
    expect(q('.ai-cli-status')!.textContent).toContain('No se encontró «copilot»');
    expect(q<HTMLButtonElement>('.ai-save')!.disabled).toBe(false);
  });
});

describe('review-profile editor', () => {
  it('edits the user profiles: the first edit stores all six, then new, delete and reset', async () => {
    await openSheet();
    expect([...root.querySelectorAll('.profile-pane.mine .profile-list option')].map((o) => o.textContent)).toHaveLength(6);
    await type('.profile-pane.mine .profile-name', 'General plus');
    expect(reviewProfileStore.s.profiles.peek()!.map((p) => p.name)).toEqual([
      'General plus',
      'Seguridad',
      'Lineamientos del proyecto',
      'Rendimiento',
      'Tests',
      'Estilo y lint',
    ]);
    await click('.profile-pane.mine .profile-new');
    const list = reviewProfileStore.s.profiles.peek()!;
    expect(list).toHaveLength(7);
    expect(list[6]).toMatchObject({ name: 'Nuevo', instructions: '' });
    expect(list[6].id).toMatch(/^custom-[0-9a-z]+$/);
    expect(q<HTMLSelectElement>('.profile-pane.mine .profile-list')!.value).toBe(list[6].id);
    await click('.profile-pane.mine .profile-delete');
    expect(reviewProfileStore.s.profiles.peek()).toHaveLength(6);
    await click('.profile-reset');
    expect(reviewProfileStore.s.profiles.peek()).toBeNull();
    expect(localStorage.getItem('tarnwick.review.profiles')).toBe('null');
    expect(q<HTMLButtonElement>('.profile-reset')!.disabled).toBe(true);
    expect(q<HTMLButtonElement>('.profile-promote')!.disabled).toBe(true);
  });

  it('shares profiles in the repository: a copy, a new one, an edit keeping its file, a delete', async () => {
    await repoStore.open('/w/a');
    await openSheet();
    await type('.profile-pane.mine .profile-name', 'Revisión Ágil');
    await click('.profile-promote');
    expect(argsOf('save_review_profile')).toEqual([{ repo: A, dir: null, id: 'revision-agil', name: 'Revisión Ágil', instructions: '' }]);
    expect(toasts()).toContain('success:Perfil guardado en el repositorio');
    // The repository tab opens on the copy, read back by the refresh.
    expect(q<HTMLSelectElement>('.profile-pane.repo .profile-list')!.value).toBe('revision-agil');
    expect(q('.profile-file')!.textContent).toBe('.tarnwick/review-profiles/revision-agil.md');

    await type('.profile-dir', ' team/profiles ');
    await act(() => {
      q('.profile-dir')!.dispatchEvent(new FocusEvent('blur'));
    });
    await settle();
    expect(reviewProfileStore.s.profilesDir.peek()).toBe('team/profiles');
    expect(argsOf('review_profiles').at(-1)).toEqual({ repo: A, dir: 'team/profiles' });

    await click('.profile-pane.repo .profile-new');
    expect(q<HTMLButtonElement>('.profile-save')!.disabled).toBe(true);
    await type('.profile-pane.repo .profile-name', 'Security Team');
    await type('.profile-pane.repo .profile-instructions', 'Look for secrets.');
    await click('.profile-save');
    expect(argsOf('save_review_profile').at(-1)).toEqual({
      repo: A,
      dir: 'team/profiles',
      id: 'security-team',
      name: 'Security Team',
      instructions: 'Look for secrets.',
    });
    // A renamed profile keeps its file.
    await type('.profile-pane.repo .profile-name', 'Security');
    await click('.profile-save');
    expect(argsOf('save_review_profile').at(-1)).toMatchObject({ id: 'security-team', name: 'Security' });
    await click('.profile-pane.repo .profile-delete');
    expect(argsOf('delete_review_profile')).toEqual([{ repo: A, dir: 'team/profiles', id: 'security-team' }]);
    expect(repoStore.active()!.reviewProfiles.map((p) => p.id)).toEqual(['revision-agil']);
    expect(q<HTMLSelectElement>('.profile-pane.repo .profile-list')!.value).toBe('');
  });
});

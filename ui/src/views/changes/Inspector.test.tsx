import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { FileDiffDto, ReviewItem } from '../../api/types';
import { aiSettingsStore, readAiSettings } from '../../stores/aiSettings';
import { commitFormStore } from '../../stores/commitForm';
import { sheetStore, toastStore } from '../../stores/feedback';
import { inspectorStore } from '../../stores/inspector';
import { repoStore } from '../../stores/repo';
import { readReviewProfiles, reviewProfileStore } from '../../stores/reviewProfiles';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { commandError, installIpc, type FakeIpc } from '../../test/ipc';
import { mountPoint, pageQueries, resetPageStores, unmount } from '../../test/page';
import { refreshRoutes } from '../../test/repoBackend';
import { Inspector, type InspectorProps } from './Inspector';

const A = '/w/a/';
let ipc: FakeIpc;
let root: HTMLElement;
let picked: string[];
let findings: ReviewItem[];

const { settle, q, all, click } = pageQueries(() => root);
const menuItem = (label: string) => all('.ctx-item').find((b) => b.textContent?.trim() === label);
const calls = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const finding = (severity: string, file: string, title: string, line: number | null = null): ReviewItem => ({
  severity,
  file,
  line,
  title,
  detail: `${title} detail`,
});
const diff: FileDiffDto = {
  path: 'src/app.js',
  isBinary: false,
  isTruncated: false,
  hunks: [
    { header: '@@ -1 +1,2 @@', lines: [{ kind: 'del', content: 'a', oldLineno: 1, newLineno: null }, { kind: 'add', content: 'b', oldLineno: null, newLineno: 1 }] },
    { header: '@@ -9 +9 @@', lines: [{ kind: 'add', content: 'c', oldLineno: null, newLineno: 9 }, { kind: 'context', content: 'd', oldLineno: 10, newLineno: 10 }] },
  ],
};

const draw = async (fields: Partial<InspectorProps> = {}) => {
  const props: InspectorProps = {
    repo: A,
    selection: null,
    status: null,
    diff: [],
    stagedCount: 2,
    onSelectFile: (p) => picked.push(p),
    onShowChange: () => undefined,
    onGoToHistory: () => undefined,
    ...fields,
  };
  await act(() => render(<Inspector {...props} />, root));
  await settle();
};

beforeEach(async () => {
  resetPageStores();
  picked = [];
  findings = [finding('low', 'notes.txt', 'Vague', 1), finding('high', 'src/app.js', 'Password', 2), finding('medium', '', 'No tests')];
  ipc = installIpc({
    ...refreshRoutes(),
    review_profiles: (a) => (a.repo === A ? [{ id: 'security', name: 'Team security', instructions: 'team rules' }] : []),
    review_staged: () => ({ items: findings, text: 'raw reply' }),
    generate_commit_message: () => 'feat: login\n\n  Read the password from the environment.\nAdd notes.  ',
  });
  aiSettingsStore.set(readAiSettings());
  reviewProfileStore.set(readReviewProfiles());
  inspectorStore.reset();
  commitFormStore.clear();
  uiPrefsStore.setInspectorTab('ai');
  await repoStore.open('/w/a');
  root = mountPoint();
});
afterEach(async () => {
  sheetStore.close();
  await unmount(root);
});

describe('inspector: review', () => {
  it('needs staged changes', async () => {
    await draw({ stagedCount: 0 });
    expect(q<HTMLButtonElement>('.in-review')!.disabled).toBe(true);
    expect(q<HTMLButtonElement>('.in-generate')!.disabled).toBe(true);
    expect(q('.in-body')!.textContent).toContain('Aún no hay revisión');
  });

  it('offers the repository profiles first, reviews with the chosen one and sorts the findings', async () => {
    reviewProfileStore.setDeep(true);
    await draw({ selection: { path: 'notes.txt', staged: true } });
    await click(q('.in-review'));
    expect(all('.ctx-label').map((l) => l.textContent)).toEqual(['Perfiles del repositorio', 'Mis perfiles']);
    const names = all('.ctx-item').map((b) => b.textContent?.trim());
    expect(names).toEqual(['Team security', 'General', 'Lineamientos del proyecto', 'Rendimiento', 'Tests', 'Estilo y lint', 'Gestionar perfiles…']);
    expect(menuItem('Revisión profunda (lee el repositorio)')).toBeUndefined();

    await click(menuItem('Team security'));
    expect(q('.ctx-menu')).toBeNull();
    // A service preset never asks for a deep review, whatever the stored flag says.
    expect(calls('review_staged')).toEqual([{ repo: A, instructions: 'team rules', deep: false }]);
    expect(reviewProfileStore.lastProfileFor(A)).toBe('security');
    expect(toastStore.s.toasts.peek()).toEqual([]);
    // The selected file's findings first, then the rest by severity.
    expect(all('.in-finding-title').map((e) => e.textContent)).toEqual(['Vague', 'Password', 'No tests']);
    expect(all('.in-card').map((c) => c.className)).toEqual(['in-card sev-low', 'in-card sev-high', 'in-card sev-medium']);
    expect(all('.in-location').map((e) => e.textContent)).toEqual(['notes.txt:1', 'app.js:2']);
    expect(all('.in-sev').map((e) => e.title)).toEqual(['Baja', 'Alta', 'Media']);
    expect(all('.in-goto')).toHaveLength(2);
    await click(all('.in-goto')[1]);
    expect(picked).toEqual(['src/app.js']);

    await draw({ selection: null });
    expect(all('.in-finding-title').map((e) => e.textContent)).toEqual(['Password', 'No tests', 'Vague']);

    // The last used profile is marked in the menu.
    await click(q('.in-review'));
    expect(menuItem('Team security')!.querySelector('.ctx-icon')).not.toBeNull();
    expect(menuItem('General')!.querySelector('.ctx-icon')).toBeNull();
    await click(menuItem('Gestionar perfiles…'));
    expect(sheetStore.s.sheet.peek()).toEqual({ kind: 'aiSettings' });
  });

  it('a command-line tool offers the deep review, which stays in the menu and is sent', async () => {
    aiSettingsStore.patch({ preset: 'claude-code' });
    await draw();
    await click(q('.in-review'));
    await click(menuItem('Revisión profunda (lee el repositorio)'));
    expect(q('.ctx-menu')).not.toBeNull();
    expect(reviewProfileStore.s.deep.peek()).toBe(true);
    expect(localStorage.getItem('tarnwick.review.deep')).toBe('1');
    await click(menuItem('General'));
    expect(calls('review_staged')).toEqual([{ repo: A, instructions: '', deep: true }]);
  });

  it('shows the reply when there are no findings, keeps the last review on a failure and forgets it on a switch', async () => {
    findings = [];
    await draw();
    await click(q('.in-review'));
    await click(menuItem('General'));
    expect(q('.in-review-text')!.textContent).toBe('raw reply');

    ipc.routes.review_staged = () => {
      throw commandError('No hay cambios preparados');
    };
    await click(q('.in-review'));
    await click(menuItem('General'));
    expect(toastStore.s.toasts.peek().map((x) => `${x.state}:${x.message}`)).toEqual(['error:No hay cambios preparados']);
    expect(q('.in-review-text')!.textContent).toBe('raw reply');

    await act(async () => {
      await repoStore.open('/w/b');
    });
    await settle();
    expect(inspectorStore.s.review.peek()).toBeNull();
  });
});

describe('inspector: suggested message and file facts', () => {
  it('suggests a message and takes it into the commit box', async () => {
    commitFormStore.setBreaking(true);
    await draw();
    await click(q('.in-generate'));
    expect(calls('generate_commit_message')).toEqual([{ repo: A, breaking: true }]);
    expect(q('.in-suggested')!.textContent).toBe('feat: login\n\n  Read the password from the environment.\nAdd notes.  ');
    await click(q('.in-use-message'));
    expect(commitFormStore.s.summary.peek()).toBe('feat: login');
    expect(commitFormStore.s.description.peek()).toBe('Read the password from the environment.\nAdd notes.');
  });

  it('shows the facts of the selected file once its diff is there', async () => {
    uiPrefsStore.setInspectorTab('file');
    await draw({ selection: { path: 'src/app.js', staged: false }, status: 'modified', diff: [] });
    expect(q('.in-body')!.textContent).toBe('Selecciona un archivo para ver su blame y sus datos.');
    await draw({ selection: { path: 'src/app.js', staged: false }, status: 'modified', diff: [diff] });
    expect(all('.in-facts dt').map((e) => e.textContent)).toEqual(['Ruta', 'Estado', 'Preparado', 'Cambios', 'Fragmentos']);
    expect(all('.in-facts dd').map((e) => e.textContent)).toEqual(['src/app.js', 'Modificado', 'sin preparar', '+2 \u22121', '2']);
    expect(q('.in-tab.active')!.getAttribute('aria-selected')).toBe('true');
    await click(q('.in-close'));
    expect(uiPrefsStore.s.inspectorOpen.peek()).toBe(false);
  });
});

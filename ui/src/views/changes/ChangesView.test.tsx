import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import type { StatusEntryDto } from '../../api/types';
import { commitFormStore } from '../../stores/commitForm';
import { toastStore } from '../../stores/feedback';
import { repoStore } from '../../stores/repo';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { ConfirmDialog } from '../../shell/ConfirmDialog';
import { commandError, installIpc, until, type FakeIpc, type Route } from '../../test/ipc';
import { repoRoutes } from '../../test/backend';
import { mount, pageQueries, resetPageStores, unmount } from '../../test/page';
import { giveElementsSizeInFile } from '../../test/sizes';
import { ChangesView } from './ChangesView';

const A = '/w/a/';
let status: StatusEntryDto[];
let ipc: FakeIpc;
let root: HTMLElement;

function backend(): Record<string, Route> {
  return repoRoutes(A, {
    get_status: () => status,
    sync_status: () => ({ ahead: 0, behind: 0, hasUpstream: false }),
    stash_list: () => [{ index: 0, message: 'WIP on main: 1234 x' }, { index: 1, message: 'On other: y' }],
    stage: () => null,
    unstage: () => null,
    discard: () => null,
    commit: () => 'def',
    amend_commit: () => 'fed',
    working_file_diff: (a) => ({ path: a.path, isBinary: false, isTruncated: false, hunks: [{ header: `@@ ${a.staged ? 'staged' : 'work'} @@`, lines: [] }] }),
  });
}

function View() {
  const state = repoStore.s.repos.value[A];
  return (
    <>
      {state && <ChangesView repo={A} state={state} />}
      <ConfirmDialog />
    </>
  );
}

const { settle, q, all, byText, click } = pageQueries(() => root);
const calls = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.json);
const row = (name: string) => all('.ex-row').find((r) => r.querySelector('.ex-name')?.textContent === name);

giveElementsSizeInFile(1400, 800);
beforeEach(async () => {
  resetPageStores();
  status = [
    { path: 'src/a/b/c.txt', status: 'modified', isStaged: false },
    { path: 'src/a/b/d.txt', status: 'added', isStaged: true },
    { path: 'src/a/b/d.txt', status: 'modified', isStaged: false },
  ];
  ipc = installIpc(backend());
  commitFormStore.clear();
  uiPrefsStore.set({ changesTree: true, inspectorOpen: false });
  await act(async () => {
    await repoStore.open('/w/a');
  });
  root = await mount(<View />);
  await settle();
  await until(() => expect(all('.ex-row')).toHaveLength(2));
});
afterEach(() => unmount(root));

describe('changes view', () => {
  it('shows one compressed folder, a partly staged file, the counts and the stashes of the branch', async () => {
    expect(all('.ex-folder').map((f) => f.textContent)).toEqual(['src/a/b']);
    expect(all('.ex-dot:not(.static)').map((d) => d.className)).toEqual(['ex-dot no', 'ex-dot partial']);
    const d = row('d.txt')!;
    expect(d.querySelector('.ex-status')!.textContent).toBe('M');
    expect(d.querySelectorAll('.ex-actions button')).toHaveLength(3);
    // The buttons' icons are drawn only while their row is pointed at or holds the focus.
    const icons = () => d.querySelectorAll('.ex-actions svg').length;
    expect(icons()).toBe(0);
    await act(() => void d.dispatchEvent(new MouseEvent('mouseenter')));
    expect(icons()).toBe(3);
    await act(() => void d.dispatchEvent(new MouseEvent('mouseleave')));
    expect(icons()).toBe(0);
    await act(() => d.querySelector<HTMLElement>('.ex-dot')!.focus());
    expect(icons()).toBe(3);
    expect(q('.ex-legend')!.textContent).toContain('1 · 2');
    expect(q('.stashed-row')!.textContent).toContain('1');
    await click(q('.ex-folder-row [aria-label="Preparar"]'));
    expect(calls('stage')).toEqual([`{"repo":"${A}","paths":["src/a/b/c.txt","src/a/b/d.txt"]}`]);
    await click(q('.ex-folder'));
    expect(all('.ex-row')).toHaveLength(0);
    await click(byText('Plano'));
    await until(() => expect(all('.ex-dir').map((e) => e.textContent)).toEqual(['src/a/b', 'src/a/b']));
  });

  it('stages, then follows the file to its staged side and shows that diff', async () => {
    await click(row('c.txt'));
    expect(q('.diff-hunk-header')!.textContent).toBe('@@ work @@');
    status = status.map((s) => (s.path === 'src/a/b/c.txt' ? { ...s, isStaged: true } : s));
    await click(row('c.txt')!.querySelector('.ex-dot'));
    expect(calls('stage')).toEqual([`{"repo":"${A}","paths":["src/a/b/c.txt"]}`]);
    await settle();
    expect(q('.diff-hunk-header')!.textContent).toBe('@@ staged @@');
    await click(byText('Quitar todo'));
    expect(calls('unstage')).toEqual([`{"repo":"${A}","paths":["src/a/b/c.txt","src/a/b/d.txt"]}`]);
  });

  it('asks before discarding, then remembers the skip flag', async () => {
    await click(row('c.txt')!.querySelector('[aria-label="Descartar cambios"]'));
    expect(q('[role="dialog"]')!.textContent).toContain("¿Descartar los cambios de 'c.txt'?");
    await click(byText('Cancelar'));
    expect(calls('discard')).toEqual([]);
    await click(byText('Descartar todo'));
    expect(q('[role="dialog"]')!.textContent).toContain('¿Descartar los 2 archivos cambiados?');
    await act(() => (q('[role="dialog"] input[type="checkbox"]') as HTMLInputElement).click());
    await click(all('[role="dialog"] button').find((b) => b.textContent === 'Descartar todo'));
    expect(calls('discard')).toEqual([`{"repo":"${A}","paths":["src/a/b/c.txt","src/a/b/d.txt"]}`]);
    await click(byText('Descartar todo'));
    expect(q('[role="dialog"]')).toBeNull();
    expect(calls('discard')).toHaveLength(2);
  });

  it('leaves out of a discard of everything the files whose names it cannot send, and says how many', async () => {
    // Two files whose names are not valid UTF-8 come as the empty path, one of them staged too.
    const cases: [string, StatusEntryDto[], string[] | null, string][] = [
      [
        'two of three',
        [
          { path: 'ok.txt', status: 'modified', isStaged: false },
          { path: '', status: 'modified', isStaged: true },
          { path: '', status: 'modified', isStaged: false },
          { path: '', status: 'added', isStaged: false },
        ],
        ['ok.txt'],
        'Quedan 2 archivo(s) sin descartar: su nombre no es UTF-8 válido',
      ],
      ['only such files', [{ path: '', status: 'modified', isStaged: false }], null, 'Quedan 1 archivo(s) sin descartar: su nombre no es UTF-8 válido'],
    ];
    localStorage.setItem('tarnwick.confirm.discardAll.skip', '1');
    for (const [name, entries, sent, note] of cases) {
      status = entries;
      ipc.calls.length = 0;
      await act(() => toastStore.set({ toasts: [] }));
      await act(() => repoStore.refresh(A, 'working'));
      await settle();
      await click(byText('Descartar todo'));
      await until(() => expect(toastStore.get().toasts.map((t) => t.message), name).toEqual([note]));
      expect(calls('discard'), name).toEqual(sent === null ? [] : [JSON.stringify({ repo: A, paths: sent })]);
    }
  });

  it('commits the trimmed message, refuses an empty summary, and amends with the kept message', async () => {
    await act(() => commitFormStore.setSummary('   '));
    await click(q('.commit-button'));
    expect(toastStore.get().toasts.at(-1)!.message).toBe('Escribe un resumen de commit');
    expect(calls('commit')).toEqual([]);
    await act(() => {
      commitFormStore.setSummary('  Fix it  ');
      commitFormStore.setDescription('\n  Because.  \n');
    });
    await click(q('.commit-no-verify'));
    expect(q('.commit-button')!.textContent).toBe('Commit 1 archivo');
    await click(q('.commit-button'));
    expect(calls('commit')).toEqual([`{"repo":"${A}","message":"Fix it\\n\\nBecause.","noVerify":true}`]);
    expect(commitFormStore.get().summary).toBe('');
    status = [];
    await act(() => repoStore.refresh(A, 'working'));
    await act(() => commitFormStore.startAmend(''));
    await settle();
    expect((q('.commit-button') as HTMLButtonElement).disabled).toBe(false);
    expect((q('.icon-btn.ai') as HTMLButtonElement).disabled).toBe(true);
    await click(q('.commit-button'));
    expect(calls('amend_commit')).toEqual([`{"repo":"${A}","message":"","noVerify":true}`]);
    expect(toastStore.get().toasts.some((t) => t.message === 'Último commit enmendado')).toBe(true);
  });

  it('never calls a tree with conflicts clean, and reports a failed operation', async () => {
    status = [];
    ipc.routes.conflicts_list = () => [{ path: 'c.txt', base: '', current: '', incoming: '', hasCurrent: true, hasIncoming: true, isBinary: false }];
    ipc.routes.conflict_operation = () => 'merge';
    await act(() => repoStore.refresh(A, 'working'));
    await settle();
    await until(() => expect(q('.ex-empty')!.textContent).toBe('Merge · 1 archivo(s) pendiente(s)'));
    status = [{ path: 'x', status: 'modified', isStaged: false }];
    ipc.routes.stage = () => {
      throw commandError('index locked');
    };
    await act(() => repoStore.refresh(A, 'working'));
    await settle();
    await until(() => expect(row('x')).toBeTruthy());
    await click(byText('Preparar todo'));
    await click(row('x')!.querySelector('.ex-dot'));
    expect(toastStore.get().toasts.at(-1)).toMatchObject({ state: 'error', message: 'index locked' });
  });
});

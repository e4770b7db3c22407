import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { sheetStore, toastStore } from '../../stores/feedback';
import { repoStore } from '../../stores/repo';
import { settingsStore } from '../../stores/settings';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { repoRoutes } from '../../test/backend';
import { deferred, installIpc, type FakeIpc, type Route } from '../../test/ipc';
import { mount, pageQueries, resetPageStores, unmount } from '../../test/page';
import { giveElementsSizeInFile } from '../../test/sizes';
import { ConfirmDialog } from '../ConfirmDialog';
import { TopBar } from '../TopBar';

const A = '/w/repo/';
let ipc: FakeIpc;
let root: HTMLElement;
let head: string;

// The popovers stand outside the element drawn into.
const { settle, all, click } = pageQueries(() => document, 40);
const calls = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.json);
const rowNamed = (name: string) => all('.branch-row').find((r) => r.querySelector('.row-title')?.textContent === name);
const menuItem = (label: string) => all<HTMLButtonElement>('.ctx-item').find((b) => b.textContent === label);
const lastToast = () => toastStore.get().toasts.at(-1)!;

function routes(extra: Record<string, Route> = {}) {
  return repoRoutes(A, {
    remotes: () => [
      { name: 'origin', url: 'https://example.com/o/r.git' },
      { name: 'upstream', url: 'https://example.com/u/r.git' },
    ],
    get_branches: () => [
      { name: 'main', isCurrent: true, hasRemote: true },
      { name: 'topic', isCurrent: false, hasRemote: true },
      { name: 'held', isCurrent: false, hasRemote: false },
      { name: 'upstream/topic', isCurrent: false, hasRemote: true },
    ],
    list_worktrees: () => [
      { path: A, branch: 'main', head: null, isDetached: false, isBare: false, isMain: true },
      { path: '/w/repo-worktrees/held', branch: 'held', head: null, isDetached: false, isBare: false, isMain: false },
    ],
    get_log: () => [{ oid: head, shortOid: head.slice(0, 7), author: '', email: '', message: '', date: 0, parents: [] }],
    checkout_branch: () => null,
    cherry_pick: () => {
      head = 'after';
      return null;
    },
    reset_to: () => null,
    delete_remote_branch: () => null,
    'plugin:app|version': () => '2.2.8',
    ...extra,
  });
}

giveElementsSizeInFile(1200, 800);
beforeEach(async () => {
  resetPageStores();
  head = 'before';
  ipc = installIpc(routes());
  uiPrefsStore.setPick(null);
  settingsStore.set({ favoriteBranches: {} });
  await act(async () => {
    await repoStore.open('/w/repo');
  });
  root = await mount(
    <>
      <TopBar />
      <ConfirmDialog />
    </>,
  );
  await settle();
});
afterEach(() => unmount(root));

describe('top bar', () => {
  it('focuses the repository search once, not on every redraw', async () => {
    await click(document.querySelector('.repo-chip')!);
    const search = document.querySelector<HTMLInputElement>('.popover-search')!;
    expect(document.activeElement).toBe(search);
    const row = document.querySelector<HTMLElement>('.popover-row')!;
    row.focus();
    await act(() => repoStore.refresh(A, 'full'));
    await settle();
    expect(document.activeElement).toBe(row);
  });

  it('lists favourites first and guards the branch actions', async () => {
    await act(() => settingsStore.toggleFavoriteBranch(A, 'held'));
    await click(document.querySelector('.branch-chip')!);
    expect(all('.branch-row .row-title').map((e) => e.textContent)).toEqual(['held', 'main', 'topic', 'upstream/topic']);
    const field = document.querySelector<HTMLInputElement>('.branch-new')!;
    const create = () => all<HTMLButtonElement>('.popover-footer .btn.primary')[0];
    await act(() => {
      field.value = 'topic';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(create().disabled).toBe(true);
    rowNamed('held')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
    await settle();
    expect(menuItem('Eliminar rama')!.getAttribute('aria-disabled')).toBe('true');
    expect(menuItem('Renombrar rama…')!.getAttribute('aria-disabled')).toBeNull();
    await act(() => document.querySelector<HTMLElement>('.ctx-overlay')!.click());
    rowNamed('upstream/topic')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 }));
    await settle();
    expect(menuItem('Renombrar rama…')!.getAttribute('aria-disabled')).toBe('true');
    await click(menuItem('Eliminar del remoto'));
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain('topic');
    await click(all('[role="dialog"] button').at(-1));
    expect(calls('delete_remote_branch')).toEqual([`{"repo":"${A}","remote":"upstream","branch":"topic"}`]);
  });

  it('acts on Enter or Space on a row as on a click, but not on the buttons inside it', async () => {
    const press = async (el: Element | null | undefined, key: string) => {
      expect(el).toBeTruthy();
      await act(() => {
        el!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      });
      await settle();
    };
    await click(document.querySelector('.branch-chip')!);
    await press(rowNamed('topic')!.querySelector('.branch-star'), 'Enter');
    expect(calls('checkout_branch')).toEqual([]);
    await press(rowNamed('topic'), 'Enter');
    expect(calls('checkout_branch')).toEqual([`{"repo":"${A}","name":"topic"}`]);
    await click(document.querySelector('.repo-chip')!);
    await press(document.querySelector('.popover-row .row-action'), ' ');
    expect(document.querySelector('.popover-panel')).not.toBeNull();
    await press(document.querySelector('.popover-row'), ' ');
    expect(document.querySelector('.popover-panel')).toBeNull();
  });

  it('closes the repositories popover before the folder picker, and when a sheet opens over it', async () => {
    const picked = deferred<string | null>();
    ipc.routes['plugin:dialog|open'] = () => picked.promise;
    const panel = () => document.querySelector('.popover-panel');
    const opened = calls('open_repository').length;
    await click(document.querySelector('.repo-chip')!);
    await click(all('.popover-footer .btn').find((b) => b.textContent === 'Abrir…'));
    expect(calls('plugin:dialog|open')).toHaveLength(1);
    expect(panel()).toBeNull();
    await act(() => picked.resolve(null));
    await settle();
    expect(calls('open_repository')).toHaveLength(opened);

    for (const kind of ['aiSettings', 'clone'] as const) {
      await click(document.querySelector('.repo-chip')!);
      expect(panel()).not.toBeNull();
      await act(() => sheetStore.open({ kind }));
      await settle();
      expect(panel(), kind).toBeNull();
      sheetStore.close();
    }
  });

  it('sends a switch with local changes to the switch sheet', async () => {
    ipc.routes.get_status = () => [{ path: 'a', status: 'modified', isStaged: false }];
    await act(() => repoStore.refresh(A, 'working'));
    await click(document.querySelector('.branch-chip')!);
    await click(rowNamed('topic'));
    expect(sheetStore.get().sheet).toEqual({ kind: 'branchSwitch', payload: { branch: 'topic', kind: 'switch' } });
    expect(calls('checkout_branch')).toEqual([]);
  });

  it('copies picked commits onto a branch, and refuses a stale undo', async () => {
    await act(() => uiPrefsStore.setPick({ oids: ['c1', 'c2'], drag: false }));
    await settle();
    expect(document.querySelector('.popover-section')!.textContent).toBe('Elige la rama donde copiar 2 commit(s)');
    await click(rowNamed('topic'));
    expect(ipc.commands().filter((c) => ['checkout_branch', 'cherry_pick'].includes(c))).toEqual(['checkout_branch', 'cherry_pick']);
    expect(lastToast()).toMatchObject({ state: 'success', message: '2 commit(s) copiado(s) a topic' });
    expect(uiPrefsStore.get().pick).toBeNull();
    head = 'someone-else';
    await act(() => lastToast().retry!());
    await settle();
    expect(lastToast()).toMatchObject({ state: 'error', message: 'No se puede deshacer: la rama topic cambió después del cherry-pick' });
    expect(calls('reset_to')).toEqual([]);
  });
});

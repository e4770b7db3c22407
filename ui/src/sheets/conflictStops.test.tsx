import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { api } from '../api';
import type { ConflictEntryDto } from '../api/types';
import { ToastStack } from '../shell/Toasts';
import { SheetHost } from '../shell/Sheets';
import { sheetStore, toastStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { commandError, installIpc } from '../test/ipc';
import { mount, pageQueries, resetPageStores, unmount } from '../test/page';
import { refreshRoutes } from '../test/repoBackend';

// An operation that stops on conflicts, shown as such: a translated notice that leads to the
// conflicts with git's text beside it, kept until the operation is continued (then it says so)
// or aborted, or finished outside the page.
const A = '/w/a/';
const gitText = 'CONFLICT (content): Merge conflict in notes.txt\nAutomatic merge failed; fix conflicts and then commit the result.';
let root: HTMLElement;
let conflicts: ConflictEntryDto[];
let operation: string;
let continueStopsAgain: boolean;

const entry = (path: string): ConflictEntryDto => ({
  path,
  base: 'base\n',
  current: 'ours\n',
  incoming: 'theirs\n',
  hasCurrent: true,
  hasIncoming: true,
  isBinary: false,
});
const { settle, q, all, byText, click } = pageQueries(() => document);
const stopInGit = (kind: string) => {
  operation = kind;
  conflicts = [entry('notes.txt')];
  throw commandError(gitText);
};
const notices = () => toastStore.get().toasts.map((t) => [t.state, t.message]);

beforeEach(async () => {
  resetPageStores();
  conflicts = [];
  operation = 'conflict';
  continueStopsAgain = false;
  installIpc({
    ...refreshRoutes(),
    conflicts_list: () => conflicts,
    conflict_operation: () => operation,
    external_tools: () => [],
    merge_branch: () => stopInGit('merge'),
    rebase_onto: () => stopInGit('rebase'),
    cherry_pick: () => stopInGit('cherry-pick'),
    revert_commit: () => stopInGit('revert'),
    stash_pop: () => stopInGit('conflict'),
    resolve_conflict_side: () => {
      conflicts = [];
      return null;
    },
    continue_conflict: () => {
      if (continueStopsAgain) {
        continueStopsAgain = false;
        conflicts = [entry('second.txt')];
        throw commandError('CONFLICT (content): Merge conflict in second.txt');
      }
      operation = 'conflict';
      return null;
    },
    abort_conflict: () => {
      operation = 'conflict';
      conflicts = [];
      return null;
    },
  });
  await repoStore.open('/w/a');
  root = await mount(
    <>
      <SheetHost />
      <ToastStack />
    </>,
  );
});
afterEach(async () => {
  sheetStore.close();
  await unmount(root);
});

describe('an operation stopped on conflicts', () => {
  const starts: [string, () => Promise<unknown>, string][] = [
    ['merge', () => api.mergeBranch(A, 'feature'), 'Merge detenido en 1 conflicto(s): resuélvelos para continuar'],
    ['rebase', () => api.rebaseOnto(A, 'main'), 'Rebase detenido en 1 conflicto(s): resuélvelos para continuar'],
    ['cherry-pick', () => api.cherryPick(A, ['abc']), 'Cherry-pick detenido en 1 conflicto(s): resuélvelos para continuar'],
    ['revert', () => api.revertCommit(A, 'abc'), 'Revert detenido en 1 conflicto(s): resuélvelos para continuar'],
    ['stash', () => api.stashPop(A, 0), 'Detenido en 1 conflicto(s): resuélvelos para continuar'],
  ];
  it.each(starts)('%s: a translated notice leading to the conflicts, git text beside it', async (_kind, start, message) => {
    let ok: boolean | undefined;
    await act(async () => {
      ok = await repoStore.run('Trabajando', start, { repo: A, successMessage: 'hecho' });
    });
    expect(ok).toBe(false);
    await settle();
    expect(notices()).toEqual([['stopped', message]]);
    // In the corner while no sheet is open; git's own words on request, never as an error.
    const notice = q('.toast-stack .toast.stopped')!;
    expect(notice.getAttribute('role')).toBe('status');
    expect(notice.querySelector('.toast-detail summary')!.textContent).toBe('Texto de git');
    expect(notice.querySelector('.toast-detail-text')!.textContent).toBe(gitText);
    expect(q('.toast.error')).toBeNull();
    await click(notice.querySelector('.toast-show'));
    expect(sheetStore.get().sheet).toEqual({ kind: 'conflicts' });
    // Inside the open sheet, at its foot; no way to the sheet that is already open.
    expect(q('.toast-stack')).toBeNull();
    expect(q('.sheet-card .sheet-notices .toast.stopped')).not.toBeNull();
    expect(q('.toast-show')).toBeNull();
  });

  it('says a continued operation completed, also after a continue that stopped again', async () => {
    await act(async () => {
      await repoStore.run('Rebase', () => api.rebaseOnto(A, 'main'), { repo: A });
    });
    await act(() => sheetStore.open({ kind: 'conflicts' }));
    await settle();
    await click(q('.cf-use-current'));
    continueStopsAgain = true;
    await click(byText('Continuar Rebase'));
    // The next commit stopped: its conflicts are listed, no error is shown, one notice stays.
    expect(notices()).toEqual([['stopped', 'Rebase detenido en 1 conflicto(s): resuélvelos para continuar']]);
    expect(toastStore.get().toasts[0].detail).toBe('CONFLICT (content): Merge conflict in second.txt');
    expect(q('.cf-operation-error')).toBeNull();
    expect(all('.cf-file').map((b) => b.title)).toEqual(['second.txt']);
    await click(q('.cf-use-current'));
    await click(byText('Continuar Rebase'));
    expect(sheetStore.get().sheet).toBeNull();
    expect(notices()).toEqual([['success', 'Rebase completado']]);
  });

  it('goes when the operation is aborted, or finished outside the page', async () => {
    await act(async () => {
      await repoStore.run('Merge', () => api.mergeBranch(A, 'feature'), { repo: A });
    });
    await act(() => sheetStore.open({ kind: 'conflicts' }));
    await settle();
    await click(q('.cf-abort'));
    await click(q('.cf-confirm-abort'));
    expect(notices()).toEqual([]);

    await act(async () => {
      await repoStore.run('Revert', () => api.revertCommit(A, 'abc'), { repo: A });
    });
    expect(notices()).toEqual([['stopped', 'Revert detenido en 1 conflicto(s): resuélvelos para continuar']]);
    // A terminal finished it; the next refresh finds nothing under way.
    operation = 'conflict';
    conflicts = [];
    await act(() => repoStore.refresh(A, 'full'));
    expect(notices()).toEqual([]);
  });

  it('is a plain failure when the conflicts were there before', async () => {
    conflicts = [entry('notes.txt')];
    operation = 'merge';
    await act(() => repoStore.refresh(A, 'full'));
    await act(async () => {
      await repoStore.run('Merge', () => api.mergeBranch(A, 'feature'), { repo: A });
    });
    expect(notices()).toEqual([['error', gitText]]);
  });
});

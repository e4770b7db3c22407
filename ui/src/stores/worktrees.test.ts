import { describe, expect, it } from 'vitest';
import { lookupText } from '../i18n/lookup';
import { worktreeInfo as wt } from '../test/backend';
import { commandError, deferred, flush, type Deferred } from '../test/ipc';
import { openTestRepo, testRepo, type TestPage } from '../test/repoBackend';
import { makeWorktreesStore } from './worktrees';

const linked = wt('/w/repo-worktrees/feat', 'feat');

// Answers the pending confirmation, checking which one was asked.
async function answer(page: TestPage, op: string, yes: boolean) {
  await flush();
  expect(page.confirms.s.pending.value?.op).toBe(op);
  page.confirms.resolve(yes);
  await flush();
}

const fails = (message: string) => () => {
  throw commandError(message);
};

describe('worktree statuses', () => {
  it('reads ten worktrees four at a time and skips the ones that fail', async () => {
    const waiting: Deferred<unknown>[] = [];
    const page = await openTestRepo({
      worktree_status: (a) => {
        if (a.path === '/w/t3') throw commandError('gone');
        const d = deferred();
        waiting.push(d);
        return d.promise;
      },
    });
    const store = makeWorktreesStore(testRepo, page);
    const list = Array.from({ length: 10 }, (_, i) => wt(`/w/t${i}`, `b${i}`));
    const done = store.readStatuses(list);
    await flush();
    expect(waiting).toHaveLength(4);
    while (waiting.length < 9) {
      const inFlight = waiting.length;
      waiting[inFlight - 4].resolve({ changedFiles: inFlight, ahead: 0, behind: 0, hasUpstream: false });
      await flush();
      expect(waiting.length - inFlight).toBeLessThanOrEqual(1);
    }
    for (const d of waiting) d.resolve({ changedFiles: 1, ahead: 0, behind: 0, hasUpstream: false });
    await done;
    expect(page.count('worktree_status')).toBe(10);
    expect(Object.keys(store.s.statuses.value).sort()).toEqual(list.map((w) => w.path).filter((p) => p !== '/w/t3').sort());
  });

  it('never shows the answers of a pass a newer one cancelled', async () => {
    const first = deferred<unknown>();
    let calls = 0;
    const page = await openTestRepo({
      worktree_status: () => (++calls === 1 ? first.promise : { changedFiles: 2, ahead: 1, behind: 0, hasUpstream: true }),
    });
    const store = makeWorktreesStore(testRepo, page);
    const older = store.readStatuses([linked]);
    await store.readStatuses([linked]);
    first.resolve({ changedFiles: 9, ahead: 0, behind: 0, hasUpstream: false });
    await older;
    expect(store.s.statuses.value[linked.path].changedFiles).toBe(2);
  });
});

describe('worktree notes', () => {
  it('saves only once the notes were read, and keeps the text when saving fails', async () => {
    const page = await openTestRepo({
      worktree_metas: () => ({ [linked.path]: { task: 't', notes: '' } }),
      set_worktree_meta: fails('disk full'),
    });
    const store = makeWorktreesStore(testRepo, page);
    await store.saveMeta(linked.path, 'x', 'y');
    expect(page.count('set_worktree_meta')).toBe(0);
    await store.loadMetas();
    await store.saveMeta(linked.path, 'new task', 'n');
    expect(page.argsOf('set_worktree_meta')).toEqual([{ repo: testRepo, path: linked.path, task: 'new task', notes: 'n' }]);
    expect(page.errors()).toEqual(['disk full']);
    expect(store.s.metas.value?.[linked.path].task).toBe('t');
  });
});

describe('creating a worktree', () => {
  const routes = {
    get_branches: () => [
      { name: 'main', isCurrent: true, hasRemote: true },
      { name: 'feature/login', isCurrent: false, hasRemote: true },
    ],
    remotes: () => [{ name: 'origin', url: 'https://h/r.git' }],
    list_worktrees: () => [wt('/w/repo', 'main', true)],
    create_worktree: () => null,
  };
  const cases: [string, string, boolean | null, Record<string, unknown>, string[]][] = [
    // typed, answer to the fetch question (null: not asked), create args, commands
    ['a new branch', 'topic/x', null, { path: '/w/repo-worktrees/topic-x', branch: 'topic/x', newBranch: true }, ['create_worktree']],
    ['an existing branch, fetched first', 'feature/login', true, { branch: 'feature/login', newBranch: false }, ['fetch_branch', 'create_worktree']],
    ['an existing branch, not fetched', 'feature/login', false, { branch: 'feature/login', newBranch: false }, ['create_worktree']],
  ];
  it.each(cases)('%s', async (_name, typed, fetchAnswer, args, commands) => {
    const page = await openTestRepo({ ...routes, fetch_branch: () => null });
    const store = makeWorktreesStore(testRepo, page);
    store.type(typed);
    const created = store.create();
    if (fetchAnswer !== null) await answer(page, 'pullBeforeWorktree', fetchAnswer);
    expect(await created).toBe(true);
    expect(store.s.typed.value).toBe('');
    expect(page.ipc.commands().filter((c) => c === 'fetch_branch' || c === 'create_worktree')).toEqual(commands);
    expect(page.argsOf('create_worktree')[0]).toMatchObject(args);
  });

  it('still creates the worktree when the fetch fails, and says so', async () => {
    const page = await openTestRepo({ ...routes, fetch_branch: fails('not fast-forward') });
    const store = makeWorktreesStore(testRepo, page);
    store.type('feature/login');
    const created = store.create();
    await answer(page, 'pullBeforeWorktree', true);
    expect(await created).toBe(true);
    expect(page.errors()).toEqual(["No se pudo actualizar 'feature/login' desde el remoto; se crea con la rama local"]);
    expect(page.toasts.get().toasts.find((x) => x.state === 'success')?.message).toBe('Worktree creado en /w/repo-worktrees/feature-login');
  });

  it('does nothing for a branch checked out in a worktree', async () => {
    const page = await openTestRepo(routes);
    const store = makeWorktreesStore(testRepo, page);
    store.type(' main ');
    expect(await store.create()).toBe(false);
    expect(page.count('create_worktree')).toBe(0);
  });
});

describe('worktree operations', () => {
  it('merges and closes in order and closes the worktree tab', async () => {
    const page = await openTestRepo({ merge_branch: () => null, remove_worktree: () => null, delete_branch: () => null });
    await page.repos.open(`${linked.path}/`);
    await page.repos.switchTo(testRepo);
    const store = makeWorktreesStore(testRepo, page);
    const done = store.mergeAndClose(linked);
    await answer(page, 'closeWorktree', true);
    expect(await done).toBe(true);
    expect(page.ipc.commands().filter((c) => ['merge_branch', 'remove_worktree', 'delete_branch'].includes(c))).toEqual([
      'merge_branch',
      'remove_worktree',
      'delete_branch',
    ]);
    expect(page.argsOf('remove_worktree')).toEqual([{ repo: testRepo, path: linked.path, force: false }]);
    expect(page.repos.s.openPaths.value).toEqual([testRepo]);
  });

  it('stops at a merge that fails and removes nothing', async () => {
    const page = await openTestRepo({ merge_branch: fails('CONFLICT (content): Merge conflict in a.txt'), remove_worktree: () => null });
    const store = makeWorktreesStore(testRepo, page);
    const done = store.mergeAndClose(linked);
    await answer(page, 'closeWorktree', true);
    expect(await done).toBe(false);
    expect(page.count('remove_worktree')).toBe(0);
  });

  it('offers a forced removal when git refuses a worktree with changes', async () => {
    const page = await openTestRepo({
      remove_worktree: (a) => (a.force ? null : fails("'/w/x' contains modified or untracked files, use --force to delete it")()),
    });
    const store = makeWorktreesStore(testRepo, page);
    const done = store.remove(linked);
    await answer(page, 'removeWorktree', true);
    expect(await done).toBe(false);
    const failed = page.toasts.get().toasts.find((x) => x.state === 'error');
    expect(failed?.retryLabel).toBe('Forzar eliminación');
    failed?.retry?.();
    await flush(30);
    expect(page.argsOf('remove_worktree').map((a) => a.force)).toEqual([false, true]);
  });

  // libgit2's refusal, and the switch's own for a staged state and for a file where a folder goes.
  it.each([
    '1 conflict prevents checkout',
    lookupText('es', 'error.switch.staged', { target: 'feat', paths: "'x'" }),
    lookupText('es', 'error.switch.folderInTheWay', { target: 'feat', files: "'x/y.txt'", folders: "'x'" }),
  ])('offers the branch switch when checking the branch out here conflicts: %s', async (refusal) => {
    const page = await openTestRepo({
      remove_worktree: () => null,
      checkout_branch: fails(refusal),
    });
    const store = makeWorktreesStore(testRepo, page);
    const done = store.bring(linked);
    await answer(page, 'bringWorktreeBranch', true);
    expect(await done).toBe(false);
    const failed = page.toasts.get().toasts.find((x) => x.state === 'error');
    expect(failed?.retryLabel).toBe("Cambiar a 'feat'");
    failed?.retry?.();
    expect(page.sheets.s.sheet.value).toEqual({ kind: 'branchSwitch', payload: { branch: 'feat', kind: 'conflict' } });
  });

  it('changes nothing when a confirmation is declined', async () => {
    const page = await openTestRepo({ remove_worktree: () => null });
    const store = makeWorktreesStore(testRepo, page);
    const done = store.remove(linked);
    await answer(page, 'removeWorktree', false);
    expect(await done).toBe(false);
    expect(page.count('remove_worktree')).toBe(0);
  });
});

import { describe, expect, it } from 'vitest';
import type { CommitInfo } from '../api/types';
import { commandError, deferred, flush, type Deferred } from '../test/ipc';
import { openTestRepo, testRepo, type TestPage } from '../test/repoBackend';
import { makeHistoryStore } from './history';

const oid = (i: number) => i.toString(16).padStart(40, '0');
const commit = (i: number, isMerge = false): CommitInfo => ({
  oid: oid(i),
  shortOid: oid(i).slice(0, 7),
  author: 'Ana',
  email: 'a@h',
  message: `Commit ${i}\n\nbody ${i}`,
  time: 1_700_000_000 - i,
  isMerge,
});
// A log of `total` commits, newest first, answered page by page.
const log = (total: number, merges: number[] = []) => (a: Record<string, unknown>) => {
  const skip = Number(a.skip);
  const limit = Number(a.limit);
  return Array.from({ length: Math.max(0, Math.min(limit, total - skip)) }, (_, k) => commit(skip + k, merges.includes(skip + k)));
};

function historyOf(page: TestPage) {
  const handed: string[] = [];
  const store = makeHistoryStore(
    testRepo,
    { startAmend: (m) => handed.push(`amend:${m}`), loadFrom: (m) => handed.push(`load:${m}`) },
    page,
  );
  return { store, handed, stop: store.start() };
}

const pages = (page: TestPage) => page.argsOf('get_log').map((a) => [a.skip, a.limit]);

describe('history paging', () => {
  it('loads 450 commits as 200, 200 and 50, then asks for nothing more', async () => {
    const page = await openTestRepo({ get_log: log(450) });
    const { store } = historyOf(page);
    await flush();
    expect(store.s.commits.value).toHaveLength(200);
    await store.loadMore();
    await store.loadMore();
    expect(store.s.complete.value).toBe(true);
    await store.loadMore();
    expect(pages(page)).toEqual([[0, 200], [200, 200], [400, 200]]);
    expect(store.s.commits.value.map((c) => c.oid).slice(198, 202)).toEqual([oid(198), oid(199), oid(200), oid(201)]);
  });

  it('asks for no next page while a page loads, and drops a page of an older head', async () => {
    const waiting: Deferred<unknown>[] = [];
    const page = await openTestRepo({
      get_log: (a) => {
        const d = deferred();
        waiting.push(d);
        return d.promise.then(() => log(1000)(a));
      },
    });
    const { store } = historyOf(page);
    await store.loadMore();
    expect(waiting).toHaveLength(1);
    waiting[0].resolve(null);
    await flush();
    void store.loadMore();
    await flush();
    // The head moves while the second page is on its way: the first page is read again.
    page.ipc.routes.head_oid = () => 'f'.repeat(40);
    await page.repos.refresh(testRepo);
    await flush();
    expect(pages(page)).toEqual([[0, 200], [200, 200], [0, 200]]);
    waiting[1].resolve(null);
    await flush();
    expect(store.s.commits.value).toHaveLength(200);
    waiting[2].resolve(null);
    await flush();
    expect(store.s.commits.value).toHaveLength(200);
    expect(store.s.loading.value).toBe(false);
  });

  it('keeps the list and lets the next page be asked again after a failed page', async () => {
    let fail = false;
    const page = await openTestRepo({
      get_log: (a) => {
        if (fail) throw commandError('object missing');
        return log(1000)(a);
      },
    });
    const { store } = historyOf(page);
    await flush();
    fail = true;
    await store.loadMore();
    expect(page.errors()).toEqual(['object missing']);
    expect(store.s.commits.value).toHaveLength(200);
    fail = false;
    await store.loadMore();
    expect(store.s.commits.value).toHaveLength(400);
  });
});

describe('a commit another view asks for', () => {
  const cases: [string, number, number, string | null][] = [
    // name, log length, depth of the commit, expected toast
    ['1000 deep is found after four more pages', 5000, 1000, null],
    ['missing after twenty more pages', 10_000, 9000, 'Ese commit no está en el historial cargado'],
    ['missing at the end of the log', 300, 9000, 'Ese commit no está en el historial cargado'],
  ];
  it.each(cases)('%s', async (_name, total, depth, toast) => {
    const page = await openTestRepo({ get_log: log(total) });
    const { store } = historyOf(page);
    page.prefs.setPendingCommitOid(oid(depth));
    await flush(400);
    expect(page.prefs.s.pendingCommitOid.value).toBeNull();
    if (toast === null) {
      expect(store.s.selection.value.primary).toBe(oid(depth));
      expect(store.s.scrollTarget.value).toEqual({ index: depth });
      expect(store.s.commits.value).toHaveLength(1200);
    } else {
      expect(page.errors()).toEqual([toast]);
      expect(page.count('get_log')).toBe(Math.min(21, Math.ceil((total + 1) / 200)));
    }
  });
});

describe('history selection and hand-overs', () => {
  it('hands a shift selection to the cherry-pick oldest first and refuses merges', async () => {
    const page = await openTestRepo({ get_log: log(10, [7]), commit_files: () => [] });
    const { store } = historyOf(page);
    await flush();
    const c = store.s.commits.value;
    store.click(c[1].oid, { shift: false, ctrl: false });
    store.click(c[3].oid, { shift: true, ctrl: false });
    store.cherryPick(c[2]);
    expect(page.prefs.s.pick.value).toEqual({ oids: [oid(3), oid(2), oid(1)], drag: false });
    store.click(c[6].oid, { shift: false, ctrl: false });
    store.click(c[7].oid, { shift: false, ctrl: true });
    page.prefs.setPick(null);
    store.cherryPick(c[6]);
    expect(page.prefs.s.pick.value).toBeNull();
    expect(page.errors()).toEqual(['Los merge commits no se pueden copiar con cherry-pick']);
  });

  it('shows only the latest answer for the files and the diff of the selection', async () => {
    const answers = new Map<string, Deferred<unknown>>();
    const page = await openTestRepo({
      get_log: log(5),
      commit_files: (a) => {
        const d = deferred();
        answers.set(String(a.oid), d);
        return d.promise;
      },
      commit_file_diff: (a) => ({ path: a.path, isBinary: false, isTruncated: false, hunks: [], context: a.context }),
    });
    const { store } = historyOf(page);
    await flush();
    store.click(oid(1), { shift: false, ctrl: false });
    store.click(oid(2), { shift: false, ctrl: false });
    await flush();
    answers.get(oid(2))?.resolve([{ path: 'two.txt', status: 'modified', additions: 1, deletions: 0 }]);
    await flush();
    answers.get(oid(1))?.resolve([{ path: 'one.txt', status: 'added', additions: 1, deletions: 0 }]);
    await flush();
    expect(store.s.files.value.map((f) => f.path)).toEqual(['two.txt']);
    store.selectFile('two.txt');
    page.prefs.setDiffContext(10);
    await flush();
    expect(page.argsOf('commit_file_diff').at(-1)).toEqual({ repo: testRepo, oid: oid(2), path: 'two.txt', context: 10 });
    expect(store.s.diff.value?.path).toBe('two.txt');
  });
});

describe('operations on a commit', () => {
  const routes = { get_log: log(3, [0]), reset_to: () => null, checkout_commit: () => null, revert_commit: () => null };
  type Op = (s: ReturnType<typeof historyOf>['store'], c: CommitInfo[]) => Promise<unknown>;
  const cases: [string, Op, string | null, boolean, unknown[] | null, string][] = [
    // name, operation, confirmation, answer, reset_to arguments, success toast
    ['hard reset asks first', (s, c) => s.reset(c[2], 'hard'), 'resetHard', true, [oid(2), 'hard'], `Reset --hard a ${oid(2).slice(0, 7)}`],
    ['declining the hard reset does nothing', (s, c) => s.reset(c[2], 'hard'), 'resetHard', false, null, ''],
    ['soft reset runs at once', (s, c) => s.reset(c[1], 'soft'), null, true, [oid(1), 'soft'], `Reset --soft a ${oid(1).slice(0, 7)}`],
    ['undoing a merge commit asks first', (s, c) => s.undo(c[0]), 'undoMerge', true, ['HEAD~1', 'soft'], 'Commit deshecho: sus cambios están en el stage'],
  ];
  it.each(cases)('%s', async (_name, op, asked, yes, resetArgs, toast) => {
    const page = await openTestRepo(routes);
    const { store } = historyOf(page);
    await flush();
    const done = op(store, store.s.commits.value);
    await flush();
    expect(page.confirms.s.pending.value?.op ?? null).toBe(asked);
    if (asked) page.confirms.resolve(yes);
    await done;
    expect(page.argsOf('reset_to').map((a) => [a.oid, a.mode])).toEqual(resetArgs ? [resetArgs] : []);
    if (toast) expect(page.toasts.get().toasts.at(-1)?.message).toBe(toast);
  });

  it('amends at once on an unpublished branch and asks first on a published one', async () => {
    const page = await openTestRepo({ get_log: log(3) });
    const { store, handed } = historyOf(page);
    await flush();
    await store.amend(store.s.commits.value[0]);
    expect(handed).toEqual([`amend:Commit 0\n\nbody 0`]);
    expect(page.prefs.s.activeTab.value).toBe('changes');

    page.ipc.routes.sync_status = () => ({ ahead: 0, behind: 0, hasUpstream: true });
    await page.repos.refresh(testRepo);
    expect(store.published(oid(0))).toBe(true);
    const asked = store.amend(store.s.commits.value[0]);
    await flush();
    expect(page.confirms.s.pending.value?.op).toBe('amendPublished');
    expect(page.confirms.s.pending.value?.destructive).toBe(false);
    page.confirms.resolve(false);
    await asked;
    expect(handed).toHaveLength(1);
  });
});

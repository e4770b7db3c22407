import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { autoFetchInterval, makeRepoStore, sameJson } from './repo';
import { makeToastStore } from './feedback';
import { makeSettingsStore } from './settings';
import { makeReviewProfileStore } from './reviewProfiles';
import { commandError, deferred, flush, installIpc, type FakeIpc, type Route } from '../test/ipc';

const A = '/w/a/';
const B = '/w/b/';
const fullOnly = ['get_branches', 'current_branch', 'default_branch', 'sync_status', 'unpushed_oids', 'remotes', 'stash_list', 'tags_list', 'list_worktrees', 'review_profiles', 'head_oid'];

// A back end that answers every read of a refresh; tests replace single routes.
function backend(): Record<string, Route> {
  return {
    open_repository: (a) => a.path,
    get_status: () => [{ path: 'a.txt', status: 'modified', isStaged: false }],
    conflicts_list: () => [],
    conflict_operation: () => 'conflict',
    get_branches: () => [{ name: 'main', isCurrent: true, hasRemote: true }],
    current_branch: () => 'main',
    default_branch: () => 'main',
    sync_status: () => ({ ahead: 0, behind: 0, hasUpstream: true }),
    unpushed_oids: () => [],
    remotes: () => [{ name: 'origin', url: 'https://h/r.git' }],
    stash_list: () => [],
    tags_list: () => [],
    list_worktrees: () => [],
    review_profiles: () => [],
    head_oid: () => 'abc',
    fetch: () => null,
    stage: () => null,
  };
}

let ipc: FakeIpc;
let toasts: ReturnType<typeof makeToastStore>;
let settings: ReturnType<typeof makeSettingsStore>;

function newStore() {
  toasts = makeToastStore();
  settings = makeSettingsStore();
  return makeRepoStore({ settings, toasts, reviewProfiles: makeReviewProfileStore() });
}

const count = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).length;

beforeEach(() => {
  localStorage.clear();
  ipc = installIpc(backend());
});
afterEach(() => vi.restoreAllMocks());

describe('refresh', () => {
  it('collapses requests during a pass into one more pass of the strongest kind', async () => {
    const repo = newStore();
    await repo.open(A);
    const gate = deferred<unknown>();
    ipc.routes.get_status = () => gate.promise;
    const before = { status: count('get_status'), branches: count('get_branches') };
    const first = repo.refresh(A, 'working');
    const others = [repo.refresh(A, 'working'), repo.refresh(A, 'working'), repo.refresh(A, 'working')];
    expect(others.every((p) => p === first)).toBe(true);
    ipc.routes.get_status = backend().get_status;
    gate.resolve([]);
    await first;
    expect(count('get_status') - before.status).toBe(2);
    expect(count('get_branches') - before.branches).toBe(0);

    const gate2 = deferred<unknown>();
    ipc.routes.get_status = () => gate2.promise;
    const second = repo.refresh(A, 'working');
    void repo.refresh(A, 'working');
    void repo.refresh(A, 'full');
    ipc.routes.get_status = backend().get_status;
    gate2.resolve([]);
    await second;
    expect(count('get_status') - before.status).toBe(4);
    expect(count('get_branches') - before.branches).toBe(1);
  });

  it('runs a working refresh of a repository without state as full, and raises the version', async () => {
    const repo = newStore();
    repo.set({ openPaths: [A], activePath: A });
    await repo.refresh(A, 'working');
    for (const cmd of fullOnly) expect(count(cmd)).toBe(1);
    expect(repo.get().repos[A]).toMatchObject({ currentBranch: 'main', headOid: 'abc', workingTreeVersion: 1 });
    await repo.refresh(A, 'working');
    expect(repo.get().repos[A].workingTreeVersion).toBe(2);
    expect(count('get_branches')).toBe(1);
  });

  it('falls back for the four optional reads and rejects on a required one, leaving the state', async () => {
    const repo = newStore();
    const fail = () => {
      throw commandError('boom');
    };
    Object.assign(ipc.routes, { sync_status: fail, unpushed_oids: fail, list_worktrees: fail, review_profiles: fail });
    await repo.refresh(A, 'full');
    expect(repo.get().repos[A]).toMatchObject({ syncStatus: null, unpushedOids: [], worktrees: [], reviewProfiles: [] });
    const kept = repo.get().repos;
    ipc.routes.get_status = fail;
    await expect(repo.refresh(A, 'working')).rejects.toEqual(commandError('boom'));
    expect(repo.get().repos).toBe(kept);
    expect(repo.get().refreshErrors).toEqual({});
    // A repository without state keeps the failure's text for its view.
    await expect(repo.refresh(B, 'full')).rejects.toEqual(commandError('boom'));
    expect(repo.get().refreshErrors).toEqual({ [B]: 'boom' });
    ipc.routes.get_status = backend().get_status;
    await repo.refresh(B, 'full');
    expect(repo.get().refreshErrors).toEqual({});
  });

  it('keeps the previous objects of lists whose answer did not change', async () => {
    const repo = newStore();
    await repo.refresh(A, 'full');
    const first = repo.get().repos[A];
    ipc.routes.tags_list = () => [{ name: 'v1', targetOid: 'abc', shortOid: 'abc', message: '', isAnnotated: false }];
    await repo.refresh(A, 'full');
    const second = repo.get().repos[A];
    expect(second.changes).toBe(first.changes);
    expect(second.branches).toBe(first.branches);
    expect(second.tags).not.toBe(first.tags);
    expect(sameJson({ a: 1, b: [1, { c: 'x' }] }, { a: 1, b: [1, { c: 'x' }] })).toBe(true);
    expect(sameJson({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe(false);
    expect(sameJson([1, 2], [1, 2, 3])).toBe(false);
  });

  it('writes nothing for a repository closed while its refresh runs', async () => {
    const repo = newStore();
    await repo.open(A);
    const gate = deferred<unknown>();
    ipc.routes.get_status = () => gate.promise;
    const running = repo.refresh(A, 'full');
    repo.close(A);
    gate.resolve([]);
    await running;
    await flush();
    expect(repo.get().repos[A]).toBeUndefined();
    expect(repo.get()).toMatchObject({ openPaths: [], activePath: null });
    expect(settings.get().openRepoPaths).toEqual([]);
  });

  it('clears a rewrite mark once the branch no longer diverges from its upstream', async () => {
    const repo = newStore();
    await repo.open(A);
    repo.noteTipRewrite(A);
    expect(repo.get().rewritten).toEqual({ [A]: 'main' });
    ipc.routes.sync_status = () => ({ ahead: 1, behind: 1, hasUpstream: true });
    await repo.refresh(A);
    expect(repo.get().rewritten).toEqual({ [A]: 'main' });
    ipc.routes.sync_status = () => ({ ahead: 0, behind: 0, hasUpstream: true });
    await repo.refresh(A);
    expect(repo.get().rewritten).toEqual({});
    ipc.routes.unpushed_oids = () => ['x'];
    await repo.refresh(A);
    repo.noteTipRewrite(A);
    expect(repo.get().rewritten).toEqual({});
  });
});

describe('opening and restoring', () => {
  it('opens through the back end and keeps its key; a refused folder shows its text', async () => {
    ipc.routes.open_repository = (a) => (a.path === '/w/a' ? A : (() => { throw commandError('no es un repositorio'); })());
    const repo = newStore();
    await expect(repo.open('/w/a')).resolves.toBe(A);
    expect(repo.get()).toMatchObject({ openPaths: [A], activePath: A });
    expect(settings.get()).toMatchObject({ openRepoPaths: [A], activeRepoPath: A, recentRepos: [A] });
    await expect(repo.open('/tmp')).resolves.toBeNull();
    expect(toasts.get().toasts.map((t) => [t.state, t.message])).toEqual([['error', 'no es un repositorio']]);
    expect(repo.get().openPaths).toEqual([A]);
  });

  it('drops remembered repositories that no longer open', async () => {
    localStorage.setItem('tarnwick.openRepoPaths', JSON.stringify([A, B]));
    localStorage.setItem('tarnwick.activeRepoPath', B);
    ipc.routes.open_repository = (a) => {
      if (a.path === A) throw commandError('gone');
      return a.path;
    };
    const repo = newStore();
    await repo.restoreSession();
    expect(repo.get()).toMatchObject({ openPaths: [B], activePath: B });
    expect(repo.get().repos[B]).toBeDefined();
    expect(settings.get().openRepoPaths).toEqual([B]);
    expect(toasts.get().toasts).toEqual([]);
  });

  it('keeps the remembered lists when nothing opens', async () => {
    localStorage.setItem('tarnwick.openRepoPaths', JSON.stringify([A]));
    ipc.routes.open_repository = () => {
      throw commandError('gone');
    };
    const repo = newStore();
    await repo.restoreSession();
    expect(repo.get().openPaths).toEqual([]);
    expect(localStorage.getItem('tarnwick.openRepoPaths')).toBe(JSON.stringify([A]));
  });
});

describe('operation queue', () => {
  it('runs operations one at a time across repositories, each toast shown at once', async () => {
    const repo = newStore();
    await repo.open(A);
    await repo.open(B);
    const first = deferred<null>();
    const order: string[] = [];
    const one = repo.run('uno', async () => {
      order.push('start A');
      await first.promise;
      order.push('end A');
    }, { repo: A, successMessage: 'hecho' });
    const two = repo.run('dos', async () => {
      order.push('start B');
    }, { repo: B });
    await flush();
    expect(toasts.get().toasts.map((t) => [t.message, t.state])).toEqual([
      ['uno', 'running'],
      ['dos', 'running'],
    ]);
    expect(repo.get().busy).toBe(true);
    expect(order).toEqual(['start A']);
    first.resolve(null);
    await expect(one).resolves.toBe(true);
    await expect(two).resolves.toBe(true);
    expect(order).toEqual(['start A', 'end A', 'start B']);
    expect(toasts.get().toasts.map((t) => [t.message, t.state])).toEqual([['hecho', 'success']]);
    expect(repo.get().busy).toBe(false);
  });

  it('refreshes the repository that was active when the operation started', async () => {
    const repo = newStore();
    await repo.open(B);
    await repo.open(A);
    const gate = deferred<null>();
    const done = repo.run('op', () => gate.promise);
    await repo.switchTo(B);
    const mark = ipc.calls.length;
    gate.resolve(null);
    await done;
    const after = ipc.calls.slice(mark).filter((c) => c.cmd === 'get_status');
    expect(after.map((c) => c.args.repo)).toEqual([A]);
  });

  it('follows a failed working-tree operation with a full refresh and offers the contextual retry', async () => {
    const repo = newStore();
    await repo.open(A);
    ipc.routes.stage = () => {
      throw commandError('Authentication failed');
    };
    const mark = count('get_branches');
    const retry = vi.fn();
    const plainRetry = vi.fn();
    const ok = await repo.run('stage', () => (window.__TARNWICK_IPC__!.invoke('stage', { repo: A, paths: ['a'] })), {
      refresh: 'working',
      retry: plainRetry,
      contextualRetry: (text) => (text.includes('Authentication') ? { retry, retryLabel: 'common.retry' } : null),
    });
    expect(ok).toBe(false);
    expect(count('get_branches') - mark).toBe(1);
    const [toast] = toasts.get().toasts;
    expect(toast).toMatchObject({ state: 'error', message: 'Authentication failed', retryLabel: 'common.retry' });
    expect(toast.retry).toBe(retry);
  });

  it('carries on after a failure, and a failing refresh fails the operation', async () => {
    const repo = newStore();
    await repo.open(A);
    expect(await repo.run('bad', () => Promise.reject(new Error('page fault')))).toBe(false);
    ipc.routes.get_status = () => {
      throw commandError('status failed');
    };
    expect(await repo.run('ok action, bad refresh', async () => null)).toBe(false);
    ipc.routes.get_status = backend().get_status;
    expect(await repo.run('fine', async () => null, { successMessage: 'ok', undo: () => undefined })).toBe(true);
    expect(toasts.get().toasts.map((t) => [t.state, t.message, t.retryLabel])).toEqual([
      ['error', 'page fault', undefined],
      ['error', 'status failed', undefined],
      ['success', 'ok', 'common.undo'],
    ]);
  });
});

describe('automatic fetch', () => {
  it('fetches the first remote at most once per interval and never while an operation runs', async () => {
    let now = 1_000_000_000;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    const repo = newStore();
    await repo.open(A);
    const gate = deferred<null>();
    const op = repo.run('long', () => gate.promise);
    await flush();
    await repo.autoFetch();
    expect(count('fetch')).toBe(0);
    gate.resolve(null);
    await op;
    await repo.autoFetch();
    expect(ipc.calls.filter((c) => c.cmd === 'fetch').map((c) => c.json)).toEqual([`{"repo":"${A}","remote":"origin"}`]);
    expect(repo.get().lastFetchAt[A]).toBe(now);
    now += autoFetchInterval - 1;
    await repo.autoFetch();
    expect(count('fetch')).toBe(1);
    now += 1;
    ipc.routes.fetch = () => {
      throw commandError('offline');
    };
    await repo.autoFetch();
    expect(count('fetch')).toBe(2);
    expect(toasts.get().toasts).toEqual([]);
  });

  it('does nothing for a repository without remotes', async () => {
    ipc.routes.remotes = () => [];
    const repo = newStore();
    await repo.open(A);
    await repo.autoFetch();
    expect(count('fetch')).toBe(0);
  });
});

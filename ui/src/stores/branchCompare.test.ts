import { describe, expect, it } from 'vitest';
import type { CommitInfo } from '../api/types';
import { flush } from '../test/ipc';
import { openTestRepo, started, testRepo } from '../test/repoBackend';
import { makeBranchCompareStore } from './branchCompare';

const commit = (oid: string): CommitInfo => ({ oid, shortOid: oid.slice(0, 7), author: 'a', email: 'e', message: oid, time: 1, isMerge: false });

describe('branch comparison', () => {
  it('reads the files of each side and merges only what the other branch adds', async () => {
    const page = await openTestRepo({
      branch_comparison: () => ({ ahead: [commit('a1')], behind: [commit('b1'), commit('b2')] }),
      range_files: (a) => [{ path: `${a.base}..${a.head}`, status: 'added', additions: 1, deletions: 0 }],
      range_file_diff: () => null,
      merge_branch: () => null,
    });
    page.sheets.open({ kind: 'branchCompare', branch: 'feat' });
    const store = await started(makeBranchCompareStore(testRepo, 'feat', page));
    expect(store.commits.value.map((c) => c.oid)).toEqual(['a1']);
    store.setTab('behind');
    await flush();
    expect(store.commits.value.map((c) => c.oid)).toEqual(['b1', 'b2']);
    expect(page.argsOf('range_files').map((a) => [a.base, a.head])).toEqual([
      ['feat', 'main'],
      ['main', 'feat'],
    ]);
    store.selectFile('main..feat');
    await flush();
    expect(page.argsOf('range_file_diff')).toEqual([{ repo: testRepo, base: 'main', head: 'feat', path: 'main..feat' }]);
    expect(await store.merge()).toBe(true);
    expect(page.argsOf('merge_branch')).toEqual([{ repo: testRepo, branch: 'feat' }]);
    expect(page.sheets.s.sheet.value).toBeNull();
    expect(page.toasts.get().toasts.at(-1)?.message).toBe("Rama 'feat' fusionada");
  });

  it('cannot merge a branch HEAD already holds, and reads no files on a detached HEAD', async () => {
    const page = await openTestRepo({
      current_branch: () => null,
      branch_comparison: () => ({ ahead: [commit('a1')], behind: [] }),
      range_files: () => [],
      merge_branch: () => null,
    });
    const store = await started(makeBranchCompareStore(testRepo, 'feat', page));
    expect(store.canMerge.value).toBe(false);
    expect(await store.merge()).toBe(false);
    expect(page.count('range_files')).toBe(0);
    expect(page.count('merge_branch')).toBe(0);
  });
});

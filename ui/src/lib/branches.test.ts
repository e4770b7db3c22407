import { describe, expect, it } from 'vitest';
import type { WorktreeInfo } from '../api/types';
import { remoteDeletion, shownBranches, worktreeHoldingBranch } from './branches';

const wt = (path: string, branch: string | null) => ({ path, branch, head: null, isDetached: false, isBare: false, isMain: false }) as WorktreeInfo;
const b = (name: string) => ({ name, isCurrent: false, hasRemote: false });

describe('branch popover rules', () => {
  it('finds the other worktree holding a branch, never the active one', () => {
    const list = [wt('/w/repo/', 'main'), wt('/w/repo-worktrees/feat', 'feat')];
    expect(worktreeHoldingBranch(list, 'feat', '/w/repo/')?.path).toBe('/w/repo-worktrees/feat');
    expect(worktreeHoldingBranch(list, 'main', '/w/repo')).toBeNull();
    expect(worktreeHoldingBranch(list, 'feat', '/w/repo-worktrees/feat/')).toBeNull();
  });

  const deletions: [string, string[], string | null][] = [
    ['upstream/topic', ['origin', 'upstream'], 'upstream topic'],
    ['topic', ['origin', 'upstream'], 'origin topic'],
    ['origin/a/b', ['origin'], 'origin a/b'],
    ['topic', [], null],
  ];
  it.each(deletions)('deleting %s on the remote', (name, remotes, expected) => {
    const r = remoteDeletion(name, remotes);
    expect(r ? `${r.remote} ${r.name}` : null).toBe(expected);
  });

  it('puts favourites first, each group in the given order, filtered in any case', () => {
    const list = [b('main'), b('UI-work'), b('topic'), b('guide'), b('build')];
    expect(shownBranches(list, '', ['topic', 'build']).map((x) => x.name)).toEqual(['topic', 'build', 'main', 'UI-work', 'guide']);
    expect(shownBranches(list, ' ui ', ['guide']).map((x) => x.name)).toEqual(['guide', 'UI-work', 'build']);
  });
});

// Rules of the branch popover: which worktree holds a branch, which remote a branch entry
// belongs to, and the order of the list.
import type { BranchInfo, WorktreeInfo } from '../api/types';

const trimEnd = (path: string) => path.replace(/[\\/]+$/, '');

export function worktreeHoldingBranch(worktrees: readonly WorktreeInfo[], branch: string, activePath: string | null): WorktreeInfo | null {
  const here = trimEnd(activePath ?? '');
  return worktrees.find((w) => w.branch === branch && trimEnd(w.path) !== here) ?? null;
}

// The remote whose name and "/" begin the entry's name (the first in list order), with the
// short name below it; none for a local branch.
export function remoteBranch(name: string, remoteNames: readonly string[]): { remote: string; short: string } | null {
  const remote = remoteNames.find((r) => name.startsWith(`${r}/`));
  return remote === undefined ? null : { remote, short: name.slice(remote.length + 1) };
}

// Branches whose name holds the search text (any case), favourites first, each group in
// the order given.
export function shownBranches(branches: readonly BranchInfo[], search: string, favourites: readonly string[]): BranchInfo[] {
  const needle = search.trim().toLowerCase();
  const matching = branches.filter((b) => b.name.toLowerCase().includes(needle));
  return [...matching.filter((b) => favourites.includes(b.name)), ...matching.filter((b) => !favourites.includes(b.name))];
}

// The remote and name a "delete on the remote" works on.
export function remoteDeletion(name: string, remoteNames: readonly string[]): { remote: string; name: string } | null {
  const found = remoteBranch(name, remoteNames);
  if (found) return { remote: found.remote, name: found.short };
  return remoteNames.length > 0 ? { remote: remoteNames[0], name } : null;
}

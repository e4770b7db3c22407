// What a worktree card allows, and why not: pure rules over the worktree, the repository's
// current branch and the worktree's status.
import type { BranchInfo, RemoteDto, WorktreeInfo, WorktreeStatus } from '../api/types';

export type WorktreeReason = 'detached' | 'self' | 'noCurrentBranch' | 'main' | 'unknown' | 'dirty';

export interface WorktreeAvailability {
  open: WorktreeReason | null;
  trash: WorktreeReason | null;
  merge: WorktreeReason | null;
  close: WorktreeReason | null;
  bring: WorktreeReason | null;
  dirty: number;
}

const withoutTrailingSeparators = (p: string) => p.replace(/[\\/]+$/, '');

export const samePath = (a: string, b: string) => withoutTrailingSeparators(a) === withoutTrailingSeparators(b);

export function worktreeAvailability(
  worktree: WorktreeInfo,
  currentBranch: string | null,
  status: WorktreeStatus | null,
  repoKey: string,
): WorktreeAvailability {
  const dirty = status?.changedFiles ?? 0;
  const self = samePath(worktree.path, repoKey);
  const sameBranch = self || worktree.branch === currentBranch;
  const noBranch = worktree.branch === null;
  const merge: WorktreeReason | null = noBranch
    ? 'detached'
    : sameBranch
      ? 'self'
      : currentBranch === null
        ? 'noCurrentBranch'
        : null;
  const bring: WorktreeReason | null = noBranch
    ? 'detached'
    : sameBranch
      ? 'self'
      : worktree.isMain
        ? 'main'
        : status === null
          ? 'unknown'
          : dirty > 0
            ? 'dirty'
            : null;
  return {
    open: self ? 'self' : null,
    trash: worktree.isMain ? 'main' : null,
    merge,
    close: merge ?? bring,
    bring,
    dirty,
  };
}

// Branches no worktree has checked out, in the repository's order.
export function freeBranches(branches: readonly BranchInfo[], worktrees: readonly WorktreeInfo[]): string[] {
  const used = new Set(worktrees.map((w) => w.branch).filter((b): b is string => b !== null));
  return branches.map((b) => b.name).filter((name) => !used.has(name));
}

export const branchInUse = (name: string, worktrees: readonly WorktreeInfo[]) =>
  name !== '' && worktrees.some((w) => w.branch === name);

// "↑2 ↓1", or nothing without an upstream or when level with it.
export function syncText(status: WorktreeStatus | null | undefined): string | null {
  if (!status || !status.hasUpstream) return null;
  const parts: string[] = [];
  if (status.ahead > 0) parts.push(`↑${status.ahead}`);
  if (status.behind > 0) parts.push(`↓${status.behind}`);
  return parts.length > 0 ? parts.join(' ') : null;
}

export interface CreatePlan {
  // false: nothing to do (empty name, or the branch is checked out in a worktree).
  ok: boolean;
  branch: string;
  existing: boolean;
  // The remote to fetch the branch from first, when the user should be asked.
  askFetchFrom: string | null;
}

export function createPlan(
  typed: string,
  branches: readonly BranchInfo[],
  worktrees: readonly WorktreeInfo[],
  remotes: readonly RemoteDto[],
): CreatePlan {
  const branch = typed.trim();
  if (branch === '' || branchInUse(branch, worktrees)) return { ok: false, branch, existing: false, askFetchFrom: null };
  const existing = freeBranches(branches, worktrees).includes(branch);
  const firstRemote = remotes[0]?.name ?? null;
  const local = !remotes.some((r) => branch.startsWith(`${r.name}/`));
  const hasRemote = branches.find((b) => b.name === branch)?.hasRemote ?? false;
  const ask = existing && local && hasRemote && firstRemote !== null;
  return { ok: true, branch, existing, askFetchFrom: ask ? firstRemote : null };
}

// The free branches offered while typing: those holding the trimmed text, letter case aside.
export function branchSuggestions(free: readonly string[], typed: string): string[] {
  const needle = typed.trim().toLowerCase();
  return needle === '' ? [...free] : free.filter((b) => b.toLowerCase().includes(needle));
}

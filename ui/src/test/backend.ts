// Routes of the fake command layer for one open repository with its state reads, so a test
// states only what differs.
import type { WorktreeInfo } from '../api/types';
import type { Route } from './ipc';

export function repoRoutes(key: string, overrides: Record<string, Route> = {}): Record<string, Route> {
  const none = () => [];
  return {
    open_repository: () => key,
    get_status: none,
    conflicts_list: none,
    conflict_operation: () => 'conflict',
    get_branches: () => [{ name: 'main', isCurrent: true, hasRemote: true }],
    current_branch: () => 'main',
    default_branch: () => 'main',
    sync_status: () => ({ ahead: 0, behind: 0, hasUpstream: true }),
    unpushed_oids: none,
    remotes: none,
    stash_list: none,
    tags_list: none,
    list_worktrees: none,
    review_profiles: none,
    head_oid: () => 'abc1234',
    ...overrides,
  };
}

// A worktree record as the back end lists it.
export const worktreeInfo = (path: string, branch: string | null, isMain = false): WorktreeInfo => ({
  path,
  branch,
  head: null,
  isDetached: branch === null,
  isBare: false,
  isMain,
});

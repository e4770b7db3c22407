// Which synchronisation the current branch needs, and where an update from the default
// branch comes from.
import type { BranchInfo, SyncStatus } from '../api/types';

export type SyncAction = 'none' | 'fetch' | 'publish' | 'push' | 'pull' | 'forcePush' | 'pullMerge';

export interface SyncSuggestion {
  action: SyncAction;
  // The fixed text of "none".
  text?: string;
}

export function syncAction(hasRemote: boolean, status: SyncStatus | null, detached: boolean, rewritten: boolean): SyncSuggestion {
  if (!hasRemote) return { action: 'none', text: 'Sin remoto' };
  if (detached) return { action: 'none', text: 'HEAD detached' };
  if (!status) return { action: 'fetch' };
  if (!status.hasUpstream) return { action: 'publish' };
  if (status.ahead === 0 && status.behind === 0) return { action: 'fetch' };
  if (status.behind === 0) return { action: 'push' };
  if (status.ahead === 0) return { action: 'pull' };
  return { action: rewritten ? 'forcePush' : 'pullMerge' };
}

export interface UpdateTarget {
  defaultName: string;
  ref: string;
  needsFetch: boolean;
  // The remote the ref is read from, when it is a remote branch.
  remote: string | null;
}

export function updateFromDefault(
  current: string | null,
  defaultBranch: string | null,
  branches: readonly BranchInfo[],
  remoteNames: readonly string[],
): UpdateTarget | null {
  if (!current || !defaultBranch || current === defaultBranch) return null;
  const has = (name: string) => branches.some((b) => b.name === name);
  const local = branches.find((b) => b.name === defaultBranch);
  let remote = remoteNames.find((r) => has(`${r}/${defaultBranch}`)) ?? null;
  if (remote === null && local?.hasRemote && remoteNames.length > 0) remote = remoteNames[0];
  if (remote === null && !local) return null;
  return remote !== null
    ? { defaultName: defaultBranch, ref: `${remote}/${defaultBranch}`, needsFetch: true, remote }
    : { defaultName: defaultBranch, ref: defaultBranch, needsFetch: false, remote: null };
}

// The branch popover's operations: switch, create, merge, rebase, delete locally and on the
// remote, and copying picked commits onto another branch with an undo.
import { api } from '../api';
import { t } from '../i18n';
import { remoteBranch, remoteDeletion, worktreeHoldingBranch } from '../lib/branches';
import { isCheckoutConflict } from '../lib/errors';
import { discardablePaths, folderName } from '../lib/paths';
import { confirmStore, sheetStore, toastStore } from './feedback';
import { copyText } from './helpers';
import { repoStore, type RepoState } from './repo';

function active(): { repo: string; state: RepoState } | null {
  const repo = repoStore.s.activePath.peek();
  const state = repo ? repoStore.s.repos.peek()[repo] : undefined;
  return repo && state ? { repo, state } : null;
}

const remoteNames = (state: RepoState) => state.remotes.map((r) => r.name);
const headOf = async (repo: string) => (await api.getLog(repo, 0, 1))[0]?.oid ?? null;

export function makeBranchStore() {
  async function openHolder(state: RepoState, repo: string, name: string): Promise<boolean> {
    const holder = worktreeHoldingBranch(state.worktrees, name, repo);
    if (!holder) return false;
    await repoStore.open(holder.path);
    return true;
  }

  return {
    async switchTo(name: string) {
      const at = active();
      if (!at || name === at.state.currentBranch) return;
      const { repo, state } = at;
      const holder = worktreeHoldingBranch(state.worktrees, name, repo);
      if (holder) {
        if ((await repoStore.open(holder.path)) !== null) toastStore.success(t('toast.openedWorktree', { name: folderName(holder.path) }));
        return;
      }
      if (state.changes.length > 0) {
        sheetStore.open({ kind: 'branchSwitch', payload: { branch: name, kind: 'switch' } });
        return;
      }
      await repoStore.run(t('content.bar.currentBranch'), () => api.checkoutBranch(repo, name), {
        repo,
        contextualRetry: (text) =>
          isCheckoutConflict(text)
            ? {
                retryLabel: t('content.checkout.title', { branch: name }),
                retry: () => sheetStore.open({ kind: 'branchSwitch', payload: { branch: name, kind: 'conflict' } }),
              }
            : null,
      });
    },

    canCreate(name: string): boolean {
      const trimmed = name.trim();
      const at = active();
      return trimmed !== '' && !!at && !at.state.branches.some((b) => b.name === trimmed);
    },

    async create(name: string) {
      const at = active();
      const trimmed = name.trim();
      if (!at || trimmed === '') return;
      if (at.state.changes.length > 0) {
        sheetStore.open({ kind: 'branchSwitch', payload: { branch: trimmed, kind: 'switch', create: true } });
        return;
      }
      await repoStore.run(t('common.create'), () => api.createBranch(at.repo, trimmed, true), { repo: at.repo });
    },

    merge(name: string) {
      const at = active();
      if (!at) return Promise.resolve(false);
      return repoStore.run(t('content.branches.merge'), () => api.mergeBranch(at.repo, name), {
        repo: at.repo,
        successMessage: t('toast.branchMerged', { name }),
      });
    },

    rebase(name: string) {
      const at = active();
      if (!at) return Promise.resolve(false);
      return repoStore.run(t('content.branches.rebase'), () => api.rebaseOnto(at.repo, name), {
        repo: at.repo,
        successMessage: t('toast.branchRebased', { name }),
      });
    },

    async remove(name: string) {
      const at = active();
      if (!at || !(await confirmStore.confirm('deleteBranch', { branch: name }))) return false;
      return repoStore.run(t('content.branches.delete'), () => api.deleteBranch(at.repo, name), {
        repo: at.repo,
        successMessage: t('toast.branchDeleted', { name }),
      });
    },

    async removeOnRemote(entry: string) {
      const at = active();
      const target = at ? remoteDeletion(entry, remoteNames(at.state)) : null;
      if (!at || !target) return false;
      const { remote, name } = target;
      if (!(await confirmStore.confirm('deleteRemoteBranch', { name, remote }))) return false;
      return repoStore.run(t('content.branches.deleteRemote'), () => api.deleteRemoteBranch(at.repo, remote, name), {
        repo: at.repo,
        successMessage: t('toast.remoteBranchDeleted', { name, remote }),
      });
    },

    copyName: (name: string) => copyText(name),

    // The branch-switch sheet's three roads: carry the changes, stash them first, or discard
    // them first; each two-step road is one queued action.
    switchWithChanges(road: 'carry' | 'stash' | 'discard', branch: string, create: boolean) {
      const at = active();
      if (!at) return Promise.resolve(false);
      const { repo, state } = at;
      const carry = () => (create ? api.createBranch(repo, branch, true) : api.checkoutBranch(repo, branch));
      switch (road) {
        case 'carry':
          return repoStore.run(t('content.branchSwitch.carry', { branch }), carry, { repo });
        case 'stash':
          return repoStore.run(
            t('content.checkout.stashAndSwitch'),
            async () => {
              await api.stashSave(repo, `Tarnwick: before switching to ${branch}`);
              await carry();
            },
            { repo },
          );
        case 'discard': {
          // A file whose name the page cannot send stays as it is; the note says how many.
          const { paths, unnamed } = discardablePaths(state.changes);
          return repoStore.run(
            t('content.checkout.discardAndSwitch'),
            async () => {
              if (paths.length > 0) await api.discard(repo, paths);
              await carry();
            },
            { repo, successMessage: unnamed > 0 ? t('changes.discardAll.unnamed', { count: unnamed }) : undefined },
          );
        }
        default: {
          const never: never = road;
          return never;
        }
      }
    },

    nameTaken(name: string): boolean {
      const at = active();
      return !!at && at.state.branches.some((b) => b.name === name.trim());
    },

    rename(oldName: string, newName: string) {
      const at = active();
      const name = newName.trim();
      if (!at) return Promise.resolve(false);
      return repoStore.run(t('content.branches.rename'), () => api.renameBranch(at.repo, oldName, name), {
        repo: at.repo,
        successMessage: t('toast.branchRenamed', { name }),
      });
    },

    isRemote(name: string): boolean {
      const at = active();
      return !!at && remoteBranch(name, remoteNames(at.state)) !== null;
    },

    // Copies the picked commits onto `name`: in the worktree that holds it when there is one,
    // else after checking it out; the undo checks the branch and both heads again.
    async cherryPickOnto(name: string, oids: readonly string[]) {
      let at = active();
      if (oids.length === 0 || !at || name === at.state.currentBranch) return;
      const before = at.repo;
      const inWorktree = await openHolder(at.state, at.repo, name);
      if (inWorktree) {
        at = active();
        if (!at || at.repo === before) return;
      }
      if (at.state.changes.length > 0) {
        toastStore.error(t('content.branches.pickDirty'));
        return;
      }
      const { repo } = at;
      const shown = remoteBranch(name, remoteNames(at.state))?.short ?? name;
      const noted: { branch: string | null; before: string | null; after: string | null } = { branch: null, before: null, after: null };
      const undo = () =>
        void repoStore.run(
          t('common.undo'),
          async () => {
            const branch = await api.currentBranch(repo);
            const head = await headOf(repo);
            if (noted.before === null || branch !== noted.branch || head !== noted.after) {
              throw new Error(t('content.branches.pickUndoStale', { branch: shown }));
            }
            await api.resetTo(repo, noted.before, 'keep');
          },
          { repo, successMessage: t('toast.cherryPickUndone', { branch: shown }) },
        );
      await repoStore.run(
        t('toast.cherryPicking', { branch: shown }),
        async () => {
          if (!inWorktree) await api.checkoutBranch(repo, name);
          noted.branch = await api.currentBranch(repo);
          noted.before = await headOf(repo);
          await api.cherryPick(repo, [...oids]);
          noted.after = await headOf(repo);
        },
        { repo, successMessage: t('toast.cherryPicked', { count: oids.length, branch: shown }), undo },
      );
    },
  };
}

export const branchStore = makeBranchStore();

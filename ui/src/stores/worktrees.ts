// The worktrees of one repository: their statuses and task notes, and the operations that
// create, merge, close, bring back and remove them.
import { computed } from '@preact/signals';
import { api } from '../api';
import { openDialog } from '../api/framework';
import type { WorktreeInfo, WorktreeMeta, WorktreeStatus } from '../api/types';
import { t } from '../i18n';
import { errorText, isCheckoutConflict, worktreeRemovalNeedsForce } from '../lib/errors';
import { worktreePath, worktreesFolder } from '../lib/paths';
import { copyText } from './helpers';
import { toolDeps, type ToolDeps } from './deps';
import { createStore } from './store';
import { createPlan, samePath } from '../lib/worktrees';

// At most this many worktree statuses are read at once.
export const statusWorkers = 4;

export function makeWorktreesStore(repo: string, deps: ToolDeps = {}) {
  const { repos, toasts, sheets, confirms } = toolDeps(deps);
  const store = createStore({
    metas: null as Record<string, WorktreeMeta> | null,
    statuses: {} as Record<string, WorktreeStatus>,
    typed: '',
    comboOpen: false,
    chosenFolder: null as string | null,
  });
  const state = () => repos.s.repos.value[repo] ?? null;
  const folder = computed(() => store.s.chosenFolder.value ?? worktreesFolder(repo));
  const destination = computed(() => worktreePath(folder.value, store.s.typed.value.trim()));
  const plan = computed(() => {
    const s = state();
    return createPlan(store.s.typed.value, s?.branches ?? [], s?.worktrees ?? [], s?.remotes ?? []);
  });
  let statusPass = 0;
  // Saves of notes are numbered as they are sent; by worktree, the save whose entry is shown.
  let saves = 0;
  const shownSave: Record<string, number> = {};

  // The tab of a removed worktree closes: keys end with a separator, worktree paths do not.
  const closeTabOf = (path: string) => {
    const key = repos.s.openPaths.peek().find((k) => samePath(k, path));
    if (key !== undefined) repos.close(key);
  };

  function removeNow(w: WorktreeInfo, force: boolean): Promise<boolean> {
    return repos.run(
      t('worktree.remove.help'),
      async () => {
        await api.removeWorktree(repo, w.path, force);
        closeTabOf(w.path);
      },
      {
        repo,
        contextualRetry: (text) =>
          !force && worktreeRemovalNeedsForce(text)
            ? { retry: () => void removeNow(w, true), retryLabel: t('worktree.remove.force') }
            : null,
      },
    );
  }

  return Object.assign(store, {
    folder,
    destination,
    plan,

    async loadMetas(): Promise<void> {
      store.set({ metas: null, statuses: {} });
      try {
        store.set({ metas: await api.worktreeMetas(repo) });
      } catch (e) {
        toasts.error(errorText(e));
      }
    },

    // One pass over the worktrees, a few at a time; a newer pass cancels this one, whose
    // answers are then never shown.
    async readStatuses(list: readonly WorktreeInfo[]): Promise<void> {
      const pass = ++statusPass;
      const found: Record<string, WorktreeStatus> = {};
      let next = 0;
      const worker = async () => {
        while (pass === statusPass && next < list.length) {
          const w = list[next++];
          try {
            found[w.path] = await api.worktreeStatus(repo, w.path);
          } catch {
            // A worktree whose status cannot be read has no entry.
          }
        }
      };
      await Promise.all(Array.from({ length: Math.min(statusWorkers, list.length) }, worker));
      if (pass === statusPass) store.set({ statuses: found });
    },

    stop() {
      statusPass++;
    },

    // Saves one worktree's whole entry. The back end keeps the later of two saves of an
    // entry; the answers may come in either order, and the entry shown is the one of the
    // latest save that was answered as written.
    async saveMeta(path: string, task: string, notes: string): Promise<void> {
      const metas = store.s.metas.peek();
      if (metas === null) return;
      const save = ++saves;
      try {
        await api.setWorktreeMeta(repo, path, task, notes);
        if ((shownSave[path] ?? 0) > save) return;
        shownSave[path] = save;
        store.set({ metas: { ...(store.s.metas.peek() ?? metas), [path]: { task, notes } } });
      } catch (e) {
        toasts.error(errorText(e));
      }
    },

    type(text: string) {
      store.set({ typed: text, comboOpen: true });
    },
    setComboOpen(open: boolean) {
      store.set({ comboOpen: open });
    },
    pickBranch(name: string) {
      store.set({ typed: name, comboOpen: false });
    },

    async chooseFolder(): Promise<void> {
      try {
        const chosen = await openDialog({ directory: true, multiple: false, defaultPath: folder.peek() });
        if (chosen !== null) store.set({ chosenFolder: chosen });
      } catch (e) {
        toasts.error(errorText(e));
      }
    },

    async create(): Promise<boolean> {
      const p = plan.peek();
      if (!p.ok) return false;
      const remote = p.askFetchFrom;
      const fetchFirst =
        remote !== null &&
        (await confirms.confirm('pullBeforeWorktree', { branch: p.branch, remote }, { destructive: false }));
      const path = worktreePath(folder.peek(), p.branch);
      store.set({ typed: '', comboOpen: false });
      return repos.run(
        t('worktree.new'),
        async () => {
          if (fetchFirst && remote !== null) {
            try {
              await api.fetchBranch(repo, remote, p.branch);
            } catch {
              toasts.error(t('toast.branchFetchFailed', { branch: p.branch }));
            }
          }
          await api.createWorktree(repo, path, p.branch, !p.existing);
        },
        { repo, successMessage: t('toast.worktreeCreated', { path }) },
      );
    },

    merge(w: WorktreeInfo): Promise<boolean> {
      const branch = w.branch;
      if (branch === null) return Promise.resolve(false);
      return repos.run(t('content.branches.merge'), () => api.mergeBranch(repo, branch), {
        repo,
        successMessage: t('toast.branchMerged', { name: branch }),
      });
    },

    async mergeAndClose(w: WorktreeInfo): Promise<boolean> {
      const branch = w.branch;
      const target = state()?.currentBranch ?? null;
      if (branch === null || target === null) return false;
      if (!(await confirms.confirm('closeWorktree', { branch, target, path: w.path }))) return false;
      return repos.run(
        t('worktree.close', { target }),
        async () => {
          await api.mergeBranch(repo, branch);
          await api.removeWorktree(repo, w.path, false);
          closeTabOf(w.path);
          await api.deleteBranch(repo, branch);
        },
        { repo, successMessage: t('toast.worktreeClosed', { branch }) },
      );
    },

    async bring(w: WorktreeInfo): Promise<boolean> {
      const branch = w.branch;
      if (branch === null) return false;
      if (!(await confirms.confirm('bringWorktreeBranch', { branch, path: w.path }))) return false;
      return repos.run(
        t('worktree.bring'),
        async () => {
          await api.removeWorktree(repo, w.path, false);
          closeTabOf(w.path);
          await api.checkoutBranch(repo, branch);
        },
        {
          repo,
          successMessage: t('toast.worktreeBranchBrought', { branch }),
          contextualRetry: (text) =>
            isCheckoutConflict(text)
              ? {
                  retry: () => sheets.open({ kind: 'branchSwitch', payload: { branch, kind: 'conflict' } }),
                  retryLabel: t('content.checkout.title', { branch }),
                }
              : null,
        },
      );
    },

    async remove(w: WorktreeInfo): Promise<boolean> {
      if (!(await confirms.confirm('removeWorktree', { path: w.path }))) return false;
      return removeNow(w, false);
    },

    prune(): Promise<boolean> {
      return repos.run(t('worktree.prune.help'), () => api.pruneWorktrees(repo), {
        repo,
        successMessage: t('toast.worktreesPruned'),
      });
    },

    refresh(): Promise<void> {
      return repos.refresh(repo, 'full').catch(() => undefined);
    },

    open(w: WorktreeInfo): Promise<string | null> {
      return repos.open(w.path);
    },

    async copyPath(path: string): Promise<void> {
      await copyText(path);
      toasts.success(t('toast.pathCopied'));
    },
  });
}

export type WorktreesStore = ReturnType<typeof makeWorktreesStore>;

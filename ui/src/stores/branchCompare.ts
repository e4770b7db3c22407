// The comparison of the current branch with another: the commits only on either side, the
// files changed between them with their diffs, and merging the other branch in.
import { computed, effect, untracked } from '@preact/signals';
import { api } from '../api';
import type { BranchComparison, ChangedFileDto, FileDiffDto } from '../api/types';
import { t } from '../i18n';
import { errorText } from '../lib/errors';
import { latestRequest } from '../lib/latest';
import { toolDeps, type ToolDeps } from './deps';
import { fileListReads } from './fileListReads';
import { createStore } from './store';

export type CompareTab = 'ahead' | 'behind';

export function makeBranchCompareStore(repo: string, other: string, deps: ToolDeps = {}) {
  const { repos, toasts, sheets } = toolDeps(deps);
  const store = createStore({
    comparison: null as BranchComparison | null,
    tab: 'ahead' as CompareTab,
    files: [] as ChangedFileDto[],
    selectedFile: null as string | null,
    diff: null as FileDiffDto | null,
  });
  const current = computed(() => repos.s.repos.value[repo]?.currentBranch ?? '');
  // Ahead: what the current branch has that the other lacks; behind: the other way round.
  const range = computed(() =>
    store.s.tab.value === 'ahead' ? { base: other, head: current.value } : { base: current.value, head: other },
  );
  const commits = computed(() => {
    const c = store.s.comparison.value;
    return c === null ? [] : store.s.tab.value === 'ahead' ? c.ahead : c.behind;
  });
  const canMerge = computed(() => (store.s.comparison.value?.behind.length ?? 0) > 0);
  const comparisonRequest = latestRequest();
  const reads = fileListReads(toasts, (patch) => store.set(patch));

  async function compare(): Promise<void> {
    const latest = comparisonRequest.next();
    try {
      const comparison = await api.branchComparison(repo, other);
      if (latest()) store.set({ comparison });
    } catch (e) {
      if (latest()) toasts.error(errorText(e));
    }
  }

  return Object.assign(store, {
    current,
    commits,
    canMerge,

    start(): () => void {
      void compare();
      const stops = [
        effect(() => {
          const { base, head } = range.value;
          if (current.value === '') return;
          untracked(() => void reads.files(() => api.rangeFiles(repo, base, head)));
        }),
        effect(() => {
          const { base, head } = range.value;
          const path = store.s.selectedFile.value;
          untracked(() => void reads.diff(path === null ? null : () => api.rangeFileDiff(repo, base, head, path)));
        }),
      ];
      return () => {
        for (const stop of stops) stop();
        comparisonRequest.cancel();
        reads.cancel();
      };
    },

    setTab(tab: CompareTab) {
      store.set({ tab });
    },
    selectFile(path: string | null) {
      store.set({ selectedFile: path });
    },
    merge(): Promise<boolean> {
      if (!canMerge.peek()) return Promise.resolve(false);
      sheets.close();
      return repos.run(t('content.branches.merge'), () => api.mergeBranch(repo, other), {
        repo,
        successMessage: t('toast.branchMerged', { name: other }),
      });
    },
  });
}

export type BranchCompareStore = ReturnType<typeof makeBranchCompareStore>;

// The stash sheet of one repository: which stashes are shown, the selected one's files and
// diff, and saving, applying and dropping stashes.
import { computed, effect, untracked } from '@preact/signals';
import { api } from '../api';
import type { ChangedFileDto, FileDiffDto, StashEntry } from '../api/types';
import { t } from '../i18n';
import { stashBranch } from '../lib/paths';
import { toolDeps, type ToolDeps } from './deps';
import { fileListReads } from './fileListReads';
import { createStore } from './store';

export function makeStashStore(repo: string, deps: ToolDeps = {}) {
  const { repos, toasts, sheets, confirms } = toolDeps(deps);
  const store = createStore({
    showAll: false,
    selected: null as number | null,
    files: [] as ChangedFileDto[],
    selectedFile: null as string | null,
    diff: null as FileDiffDto | null,
  });
  const state = computed(() => repos.s.repos.value[repo] ?? null);
  const currentBranch = computed(() => state.value?.currentBranch ?? null);
  const stashes = computed(() => state.value?.stashes ?? []);
  const shown = computed<readonly StashEntry[]>(() =>
    store.s.showAll.value ? stashes.value : stashes.value.filter((s) => stashBranch(s.message) === currentBranch.value),
  );
  const canSave = computed(() => (state.value?.changes.length ?? 0) > 0);
  // The list as its entries compare: a drop renumbers the ones after it.
  const listKey = computed(() => stashes.value.map((s) => `${s.index}\n${s.message}`).join('\0'));
  const reads = fileListReads(toasts, (patch) => store.set(patch), { selectFirst: true });

  return Object.assign(store, {
    currentBranch,
    shown,
    canSave,

    start(): () => void {
      const stops = [
        effect(() => {
          const list = shown.value;
          const index = store.s.selected.value;
          if (index === null || !list.some((s) => s.index === index)) {
            untracked(() => store.set({ selected: list[0]?.index ?? null }));
          }
        }),
        effect(() => {
          const index = store.s.selected.value;
          void listKey.value;
          untracked(() => void reads.files(index === null ? null : () => api.stashFiles(repo, index)));
        }),
        effect(() => {
          const index = store.s.selected.value;
          const path = store.s.selectedFile.value;
          // A new list may select the same path again: its diff is read again too.
          void store.s.files.value;
          untracked(() => void reads.diff(index === null || path === null ? null : () => api.stashFileDiff(repo, index, path)));
        }),
      ];
      return () => {
        for (const stop of stops) stop();
        reads.cancel();
      };
    },

    setShowAll(showAll: boolean) {
      store.set({ showAll });
    },
    select(index: number) {
      store.set({ selected: index });
    },
    selectFile(path: string | null) {
      store.set({ selectedFile: path });
    },

    save(): Promise<boolean> {
      return repos.run(t('stash.save'), () => api.stashSave(repo, ''), { repo, successMessage: t('toast.stashSaved') });
    },
    async pop(): Promise<boolean> {
      const index = store.s.selected.peek();
      if (index === null || !(await confirms.confirm('stashPop', {}, { destructive: false }))) return false;
      sheets.close();
      return repos.run(t('stash.apply'), () => api.stashPop(repo, index), { repo, successMessage: t('toast.stashApplied') });
    },
    apply(): Promise<boolean> {
      const index = store.s.selected.peek();
      if (index === null) return Promise.resolve(false);
      sheets.close();
      return repos.run(t('stash.applyKeep'), () => api.stashApply(repo, index), {
        repo,
        successMessage: t('toast.stashApplied'),
      });
    },
    async drop(): Promise<boolean> {
      const index = store.s.selected.peek();
      if (index === null || !(await confirms.confirm('stashDrop'))) return false;
      return repos.run(t('common.delete'), () => api.stashDrop(repo, index), {
        repo,
        successMessage: t('toast.stashDropped'),
      });
    },
  });
}

export type StashStore = ReturnType<typeof makeStashStore>;

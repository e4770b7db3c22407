// The history of one repository's HEAD as the history view shows it: the log loaded in pages,
// the selection with its files and diff, and the operations on a commit.
import { computed, effect, untracked } from '@preact/signals';
import { api } from '../api';
import type { ChangedFileDto, CommitInfo, FileDiffDto } from '../api/types';
import { t } from '../i18n';
import { errorText } from '../lib/errors';
import {
  cherryPickOids,
  clickSelection,
  logPageSize,
  pendingStep,
  tagsByCommit,
  type ClickKeys,
  type Selection,
} from '../lib/history';
import { fileListReads } from './fileListReads';
import { toolDeps, type ToolDeps } from './deps';
import { copyText } from './helpers';
import { readFlag, writeFlag } from './storage';
import { createStore } from './store';

export type ResetMode = 'soft' | 'mixed' | 'hard';

// Where the history hands a commit message over to the commit box.
export interface CommitFormHandOver {
  startAmend(message: string): void;
  loadFrom(message: string): void;
}

const short = (oid: string) => oid.slice(0, 7);

export function makeHistoryStore(repo: string, commitForm: CommitFormHandOver, deps: ToolDeps = {}) {
  const { repos, toasts, sheets, confirms, prefs } = toolDeps(deps);
  const store = createStore({
    // The log loaded so far. A page is added to this same list in place, so a page costs its
    // own rows rather than a copy of a list of up to a hundred thousand commits; `commitCount`
    // is the field that changes when it grows (a new log is a new list).
    commits: [] as CommitInfo[],
    commitCount: 0,
    complete: false,
    loading: false,
    selection: { primary: null, extra: new Set<string>() } as Selection,
    files: [] as ChangedFileDto[],
    selectedFile: null as string | null,
    diff: null as FileDiffDto | null,
    menu: null as { x: number; y: number; commit: CommitInfo } | null,
    // The row the list scrolls to, as a new object each time it is asked.
    scrollTarget: null as { index: number } | null,
  });
  const state = computed(() => repos.s.repos.value[repo] ?? null);
  const head = computed(() => `${state.value?.headOid ?? ''}\n${state.value?.currentBranch ?? ''}`);
  const primary = computed(() => store.s.selection.value.primary);
  const unpushed = computed(() => new Set(state.value?.unpushedOids ?? []));
  const tags = computed(() => tagsByCommit(state.value?.tags ?? []));
  // Without a selection a new page looks through nothing.
  const selectedCommit = computed(() => {
    const oid = primary.value;
    void store.s.commitCount.value;
    return oid === null ? null : (store.s.commits.value.find((c) => c.oid === oid) ?? null);
  });
  const published = (oid: string) => (state.peek()?.syncStatus?.hasUpstream ?? false) && !unpushed.peek().has(oid);

  let generation = 0;
  let extraPages = 0;
  const reads = fileListReads(toasts, (patch) => store.set(patch));

  async function loadFirst(): Promise<void> {
    const mine = ++generation;
    store.set({ loading: true });
    try {
      const page = await api.getLog(repo, 0, logPageSize);
      if (mine !== generation) return;
      store.set({ commits: page, commitCount: page.length, complete: page.length < logPageSize, loading: false });
    } catch (e) {
      if (mine !== generation) return;
      store.set({ loading: false });
      toasts.error(errorText(e));
    }
  }

  async function loadMore(): Promise<void> {
    if (store.s.loading.peek() || store.s.complete.peek()) return;
    const mine = generation;
    store.set({ loading: true });
    try {
      const page = await api.getLog(repo, store.s.commits.peek().length, logPageSize);
      if (mine !== generation) return;
      const commits = store.s.commits.peek();
      for (const c of page) commits.push(c);
      store.set({ commitCount: commits.length, complete: page.length < logPageSize });
    } catch (e) {
      if (mine === generation) toasts.error(errorText(e));
    } finally {
      if (mine === generation) store.set({ loading: false });
    }
  }

  function checkPending(oid: string): void {
    const commits = store.s.commits.peek();
    switch (pendingStep(commits, oid, store.s.loading.peek(), store.s.complete.peek(), extraPages)) {
      case 'found':
        extraPages = 0;
        store.set({
          selection: { primary: oid, extra: new Set() },
          scrollTarget: { index: commits.findIndex((c) => c.oid === oid) },
        });
        prefs.setPendingCommitOid(null);
        return;
      case 'wait':
        return;
      case 'loadMore':
        extraPages++;
        void loadMore();
        return;
      case 'notFound':
        extraPages = 0;
        prefs.setPendingCommitOid(null);
        toasts.error(t('history.commitNotFound'));
        return;
      default: {
        const never: never = undefined as never;
        return never;
      }
    }
  }

  const picked = (rowOid: string): string[] | null => {
    const result = cherryPickOids(store.s.commits.peek(), store.s.selection.peek(), rowOid);
    if ('merge' in result) {
      toasts.error(t('history.cherryPick.merge'));
      return null;
    }
    return result.oids;
  };

  const run = (label: string, action: () => Promise<unknown>, successMessage: string) =>
    repos.run(label, action, { repo, successMessage });

  return Object.assign(store, {
    unpushed,
    tags,
    selectedCommit,
    published,
    loadFirst,
    loadMore,

    // Follows the repository's head, the selection, the diff context and the commit another
    // view asks for; answers the function that stops it all.
    start(): () => void {
      const stops = [
        effect(() => {
          void head.value;
          untracked(() => void loadFirst());
        }),
        effect(() => {
          const oid = primary.value;
          untracked(() => void reads.files(oid === null ? null : () => api.commitFiles(repo, oid)));
        }),
        effect(() => {
          const oid = primary.value;
          const path = store.s.selectedFile.value;
          const context = prefs.s.diffContext.value;
          untracked(() =>
            void reads.diff(oid === null || path === null ? null : () => api.commitFileDiff(repo, oid, path, context)),
          );
        }),
        effect(() => {
          const oid = prefs.s.pendingCommitOid.value;
          void store.s.commits.value;
          void store.s.commitCount.value;
          void store.s.complete.value;
          void store.s.loading.value;
          if (oid !== null) untracked(() => checkPending(oid));
        }),
      ];
      return () => {
        for (const stop of stops) stop();
        generation++;
        reads.cancel();
      };
    },

    click(oid: string, keys: ClickKeys) {
      store.set({ selection: clickSelection(store.s.commits.peek(), store.s.selection.peek(), oid, keys) });
    },
    selectFile(path: string | null) {
      store.set({ selectedFile: path });
    },
    openMenu(commit: CommitInfo, x: number, y: number) {
      const sel = store.s.selection.peek();
      if (sel.primary !== commit.oid && !sel.extra.has(commit.oid)) {
        store.set({ selection: { primary: commit.oid, extra: new Set() } });
      }
      store.set({ menu: { x, y, commit } });
    },
    closeMenu() {
      if (store.s.menu.peek() !== null) store.set({ menu: null });
    },

    // The oids a drag of this row carries, or null to cancel the drag.
    dragStart(rowOid: string): string[] | null {
      const oids = picked(rowOid);
      if (oids !== null) setTimeout(() => prefs.setPick({ oids, drag: true }), 0);
      return oids;
    },
    dragEnd() {
      prefs.setPick(null);
    },
    cherryPick(commit: CommitInfo) {
      const oids = picked(commit.oid);
      if (oids !== null) prefs.setPick({ oids, drag: false });
    },

    async amend(commit: CommitInfo): Promise<void> {
      if (published(commit.oid) && !(await confirms.confirm('amendPublished', {}, { destructive: false }))) return;
      commitForm.startAmend(commit.message);
      prefs.setActiveTab('changes');
    },
    async undo(commit: CommitInfo): Promise<boolean> {
      if (commit.isMerge && !(await confirms.confirm('undoMerge', { oid: short(commit.oid) }))) return false;
      return run(
        t('history.undoCommit'),
        async () => {
          await api.resetTo(repo, 'HEAD~1', 'soft');
          commitForm.loadFrom(commit.message);
          prefs.setActiveTab('changes');
        },
        t('toast.commitUndone'),
      );
    },
    createTag(commit: CommitInfo) {
      sheets.open({ kind: 'createTag', oid: commit.oid });
    },
    explain(commit: CommitInfo) {
      sheets.open({
        kind: 'output',
        payload: { title: t('history.explainAI'), text: '', run: (onChunk) => api.explainDiffStream(repo, commit.oid, onChunk) },
      });
    },
    checkout(commit: CommitInfo) {
      return run(t('history.checkout'), () => api.checkoutCommit(repo, commit.oid), t('toast.detached', { oid: short(commit.oid) }));
    },
    revert(commit: CommitInfo) {
      return run(t('history.revert'), () => api.revertCommit(repo, commit.oid), t('toast.commitReverted', { oid: short(commit.oid) }));
    },
    async reset(commit: CommitInfo, mode: ResetMode): Promise<boolean> {
      if (mode === 'hard' && !(await confirms.confirm('resetHard', { oid: short(commit.oid) }))) return false;
      return run(
        t('history.reset'),
        () => api.resetTo(repo, commit.oid, mode),
        t('toast.reset', { mode, oid: short(commit.oid) }),
      );
    },
    // One setting for every commit header, read when a header is drawn.
    messageExpanded: () => readFlag('history.commitMessageExpanded', false),
    setMessageExpanded(expanded: boolean) {
      writeFlag('history.commitMessageExpanded', expanded);
    },
    copySha(commit: CommitInfo) {
      void copyText(commit.oid);
    },
  });
}

export type HistoryStore = ReturnType<typeof makeHistoryStore>;

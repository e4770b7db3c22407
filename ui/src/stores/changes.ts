// The changes view's operations: staging, discarding, committing and the AI helpers of the
// commit box. Every change runs through the operation queue; reads of diffs are direct.
import { api } from '../api';
import type { FileDiffDto, StatusEntryDto } from '../api/types';
import { t } from '../i18n';
import { errorText } from '../lib/errors';
import { discardablePaths, joinPath } from '../lib/paths';
import { commitFormStore } from './commitForm';
import { externalToolsStore } from './externalTools';
import { confirmStore, sheetStore, toastStore } from './feedback';
import { repoStore } from './repo';
import { createStore } from './store';

export interface DiscardTarget {
  path: string;
  name: string;
}

export function makeChangesStore() {
  const store = createStore<{ generating: boolean }>({ generating: false });
  const working = (repo: string) => ({ repo, refresh: 'working' as const });
  return Object.assign(store, {
    stage: (repo: string, paths: string[]) => repoStore.run(t('changes.stage'), () => api.stage(repo, paths), working(repo)),
    unstage: (repo: string, paths: string[]) => repoStore.run(t('changes.unstage'), () => api.unstage(repo, paths), working(repo)),
    stageAll: (repo: string) => repoStore.run(t('commit.stageAll'), () => api.stageAll(repo), working(repo)),
    unstageAll(repo: string, changes: readonly StatusEntryDto[]) {
      const paths = changes.filter((c) => c.isStaged).map((c) => c.path);
      return repoStore.run(t('changes.unstage'), () => api.unstage(repo, paths), working(repo));
    },
    async discard(repo: string, file: DiscardTarget) {
      if (!(await confirmStore.confirm('discardFile', { file: file.name }))) return false;
      return repoStore.run(t('changes.discard'), () => api.discard(repo, [file.path]), working(repo));
    },
    // Every unstaged file; one whose name the page cannot send stays, and the note says how
    // many did.
    async discardAll(repo: string, changes: readonly StatusEntryDto[]) {
      const { paths, unnamed } = discardablePaths(changes.filter((c) => !c.isStaged));
      const left = unnamed > 0 ? t('changes.discardAll.unnamed', { count: unnamed }) : undefined;
      if (paths.length === 0) {
        if (left !== undefined) toastStore.error(left);
        return false;
      }
      if (!(await confirmStore.confirm('discardAll', { count: String(paths.length) }))) return false;
      return repoStore.run(t('changes.discardAll'), () => api.discard(repo, paths), { ...working(repo), successMessage: left });
    },
    commit(repo: string, noVerify: boolean) {
      if (commitFormStore.s.summary.peek().trim() === '') {
        toastStore.error(t('toast.error.commitSummaryRequired'));
        return Promise.resolve(false);
      }
      const message = commitFormStore.message();
      return repoStore.run(
        t('commit.commit'),
        async () => {
          await api.commit(repo, message, noVerify);
          commitFormStore.clear();
        },
        { repo, successMessage: t('toast.commitCreated') },
      );
    },
    amend(repo: string, noVerify: boolean) {
      const message = commitFormStore.s.summary.peek().trim() === '' && commitFormStore.s.description.peek().trim() === ''
        ? ''
        : commitFormStore.message();
      return repoStore.run(
        t('commit.amend'),
        async () => {
          repoStore.noteTipRewrite(repo);
          await api.amendCommit(repo, message, noVerify);
          commitFormStore.clear();
        },
        { repo, successMessage: t('toast.commitAmended') },
      );
    },
    async generateMessage(repo: string) {
      if (store.s.generating.peek()) return;
      store.set({ generating: true });
      const toast = toastStore.start(t('toast.aiGenerating'));
      try {
        const message = await api.generateCommitMessage(repo, commitFormStore.s.breaking.peek());
        commitFormStore.loadFrom(message);
        toastStore.dismiss(toast);
      } catch (e) {
        toastStore.fail(toast, errorText(e));
      } finally {
        store.set({ generating: false });
      }
    },
    explainStaged(repo: string) {
      sheetStore.open({
        kind: 'output',
        payload: { title: t('commit.explain'), text: '', run: (onChunk) => api.explainDiffStream(repo, null, onChunk) },
      });
    },
    // One file's diff: in a commit when one is shown, else the staged or working side.
    async fileDiff(
      repo: string,
      path: string,
      staged: boolean,
      context: number,
      commit: string | null,
    ): Promise<FileDiffDto[]> {
      const diff = commit !== null ? await api.commitFileDiff(repo, commit, path, context) : await api.workingFileDiff(repo, path, staged, context);
      return diff ? [diff] : [];
    },
    async openWithDefault(repo: string, path: string, deleted: boolean) {
      if (deleted) {
        toastStore.error(t('content.tools.deletedFile'));
        return;
      }
      const tool = externalToolsStore.defaultTool(externalToolsStore.s.tools.peek(), externalToolsStore.s.defaultToolPath.peek());
      if (!tool) {
        toastStore.error(t('content.tools.none'));
        return;
      }
      await externalToolsStore.openWith(tool, joinPath(repo, path));
    },
  });
}

export const changesStore = makeChangesStore();

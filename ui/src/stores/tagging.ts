// Creating a tag on a commit, HEAD when none is given.
import { api } from '../api';
import { t } from '../i18n';
import { repoStore } from './repo';
import { toastStore } from './feedback';

export const taggingStore = {
  async headCommit(): Promise<string | null> {
    const repo = repoStore.s.activePath.peek();
    if (!repo) return null;
    try {
      return (await api.getLog(repo, 0, 1))[0]?.oid ?? null;
    } catch {
      return null;
    }
  },
  create(name: string, oid: string | null, message: string | null) {
    const repo = repoStore.s.activePath.peek();
    if (!repo || !oid) {
      toastStore.error(t('toast.error.noCommitForTag'));
      return Promise.resolve(false);
    }
    const tag = name.trim();
    return repoStore.run(t('tags.create'), () => api.createTag(repo, tag, oid, message), {
      repo,
      successMessage: t('toast.tagCreated', { name: tag }),
    });
  },
};

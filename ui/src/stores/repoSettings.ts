// The repository settings form: read whole from the back end, edited locally, saved whole
// through the operation queue.
import { computed } from '@preact/signals';
import { api } from '../api';
import type { RepositorySettingsDto } from '../api/types';
import { t } from '../i18n';
import { errorText } from '../lib/errors';
import { toolDeps, type ToolDeps } from './deps';
import { createStore } from './store';

export type RepoSettingsTab = 'remote' | 'config' | 'ignored';

export const initialRepoSettings: RepositorySettingsDto = {
  remoteName: 'origin',
  remoteUrl: '',
  authorName: '',
  authorEmail: '',
  gitignore: '',
};

export function makeRepoSettingsForm(repo: string, deps: ToolDeps = {}) {
  const { repos, toasts, sheets } = toolDeps(deps);
  const store = createStore({ form: initialRepoSettings, loaded: false, tab: 'remote' as RepoSettingsTab });
  // Saving needs the settings as they are: a form never read would rewrite ".gitignore" empty.
  const canSave = computed(() => {
    const f = store.s.form.value;
    return store.s.loaded.value && !(f.remoteUrl.trim() !== '' && f.remoteName.trim() === '');
  });
  return Object.assign(store, {
    canSave,
    async load(): Promise<void> {
      try {
        const form = await api.repositorySettings(repo);
        store.set({ form, loaded: true });
      } catch (e) {
        toasts.error(errorText(e));
      }
    },
    edit(field: keyof RepositorySettingsDto, value: string) {
      store.set({ form: { ...store.s.form.peek(), [field]: value } });
    },
    setTab(tab: RepoSettingsTab) {
      store.set({ tab });
    },
    save(): Promise<boolean> {
      if (!canSave.peek()) return Promise.resolve(false);
      const settings = store.s.form.peek();
      sheets.close();
      return repos.run(t('common.save'), () => api.saveRepositorySettings(repo, settings), {
        repo,
        successMessage: t('toast.repoSettingsSaved'),
      });
    },
  });
}

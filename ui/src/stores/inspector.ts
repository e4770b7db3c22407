// The inspector's AI results for the active repository: the last review of the staged
// changes and a suggested commit message. Both calls report through their own toasts and
// are dropped when the active repository changed while they ran.
import { effect } from '@preact/signals';
import { api } from '../api';
import type { ReviewResult } from '../api/types';
import { t } from '../i18n';
import { errorText } from '../lib/errors';
import { aiSettingsStore, isCliPreset } from './aiSettings';
import { toastStore } from './feedback';
import { repoStore } from './repo';
import { reviewProfileStore } from './reviewProfiles';
import { createStore } from './store';

export interface InspectorReview {
  profileName: string;
  report: ReviewResult;
}

export interface InspectorState {
  review: InspectorReview | null;
  suggested: string | null;
  reviewing: boolean;
  generating: boolean;
}

export function makeInspectorStore(repos = repoStore) {
  const store = createStore<InspectorState>({ review: null, suggested: null, reviewing: false, generating: false });
  const stillActive = (repo: string) => repos.s.activePath.peek() === repo;
  const self = Object.assign(store, {
    setReview(review: InspectorReview | null) {
      store.set({ review });
    },
    setSuggested(suggested: string | null) {
      store.set({ suggested });
    },
    reset() {
      store.set({ review: null, suggested: null });
    },
    // Deep reviews (the tool reads the repository) exist only for command-line tools.
    deepReview: () => isCliPreset(aiSettingsStore.s.preset.peek()) && reviewProfileStore.s.deep.peek(),
    async review(repo: string, profile: { id: string; name: string; instructions: string }): Promise<void> {
      reviewProfileStore.setLastProfile(profile.id, repo);
      const toast = toastStore.start(t('toast.aiReviewing'));
      store.set({ reviewing: true });
      try {
        const report = await api.reviewStaged(repo, profile.instructions, self.deepReview());
        toastStore.dismiss(toast);
        if (stillActive(repo)) store.set({ review: { profileName: profile.name, report } });
      } catch (e) {
        toastStore.fail(toast, errorText(e));
      } finally {
        store.set({ reviewing: false });
      }
    },
    async suggestMessage(repo: string, breaking: boolean): Promise<void> {
      const toast = toastStore.start(t('toast.aiGenerating'));
      store.set({ generating: true });
      try {
        const text = await api.generateCommitMessage(repo, breaking);
        toastStore.dismiss(toast);
        if (stillActive(repo)) store.set({ suggested: text });
      } catch (e) {
        toastStore.fail(toast, errorText(e));
      } finally {
        store.set({ generating: false });
      }
    },
  });
  // A review or a suggestion never shows for another repository.
  let last = repos.s.activePath.peek();
  effect(() => {
    const active = repos.s.activePath.value;
    if (active !== last) {
      last = active;
      self.reset();
    }
  });
  return self;
}

export const inspectorStore = makeInspectorStore();

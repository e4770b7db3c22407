// The review profiles shared in a repository: Markdown files in its profile folder, saved
// and deleted through the operation queue, which reads the repository's list again.
import { api } from '../api';
import { t } from '../i18n';
import { repoStore } from './repo';
import { profilesDirArg, reviewProfileStore } from './reviewProfiles';

const dirArg = () => profilesDirArg(reviewProfileStore.s.profilesDir.peek());

export const repoProfileStore = {
  // Writes the profile as the file `<id>.md` (an existing one is replaced); true on success.
  save(repo: string, id: string, name: string, instructions: string, label: string): Promise<boolean> {
    return repoStore.run(label, () => api.saveReviewProfile(repo, dirArg(), id, name, instructions), {
      repo,
      successMessage: t('review.profiles.saved'),
    });
  },
  remove(repo: string, id: string): Promise<boolean> {
    return repoStore.run(t('review.profiles.delete'), () => api.deleteReviewProfile(repo, dirArg(), id), { repo });
  },
  // The folder is a setting of every repository; a new one lists the active repository's
  // profiles again.
  setFolder(text: string): void {
    const dir = text.trim();
    if (dir === reviewProfileStore.s.profilesDir.peek()) return;
    reviewProfileStore.setProfilesDir(dir);
    void repoStore.refresh(repoStore.s.activePath.peek(), 'full').catch(() => undefined);
  },
};

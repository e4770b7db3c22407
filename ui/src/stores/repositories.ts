// The repositories popover's operations on a whole repository folder.
import { api } from '../api';
import { openDialog } from '../api/framework';
import { t } from '../i18n';
import { errorText } from '../lib/errors';
import { folderName, joinPath } from '../lib/paths';
import { isUnsafeFolderName, repoNameFromUrl } from '../lib/remotes';
import { opener } from '../opener';
import { confirmStore, toastStore } from './feedback';
import { copyText } from './helpers';
import { repoStore } from './repo';

export const repositoriesStore = {
  async chooseAndOpen(): Promise<boolean> {
    const folder = await openDialog({ directory: true, multiple: false }).catch((e) => {
      toastStore.error(errorText(e));
      return null;
    });
    if (!folder) return false;
    await repoStore.open(folder);
    return true;
  },
  async remove(path: string) {
    if (await confirmStore.confirm('removeRepository', { name: folderName(path) }, { destructive: false })) repoStore.close(path);
  },
  async trash(path: string) {
    if (!(await confirmStore.confirm('trashRepository', { name: folderName(path) }))) return;
    try {
      await api.trashPath(path);
      repoStore.close(path);
      toastStore.success(t('toast.repoTrashed'));
    } catch (e) {
      toastStore.error(errorText(e));
    }
  },
  reveal(path: string) {
    void opener()
      .then((o) => o.revealItemInDir(path))
      .catch(() => undefined);
  },
  async copyPath(path: string) {
    await copyText(path);
    toastStore.success(t('toast.pathCopied'));
  },
  // Clones into a new folder named after the address inside the chosen folder, then opens
  // the clone as if the user had opened it.
  async chooseFolderAndClone(url: string): Promise<boolean> {
    const name = repoNameFromUrl(url);
    if (isUnsafeFolderName(name)) {
      toastStore.error(t('error.path.traversal', { path: name }));
      return false;
    }
    const folder = await openDialog({ directory: true, multiple: false }).catch((e) => {
      toastStore.error(errorText(e));
      return null;
    });
    if (!folder) return false;
    const target = joinPath(folder, name);
    void repoStore.run(t('toast.cloning'), async () => {
      const key = await api.cloneRepository(url.trim(), target);
      await repoStore.open(key);
    });
    return true;
  },
  updateSubmodules(path: string) {
    return repoStore.run(t('content.repos.updateSubmodules'), () => api.updateSubmodules(path), {
      repo: path,
      successMessage: t('toast.submodulesUpdated'),
    });
  },
};

// The files of one commit and the diff of one of them, for a view whose selection changes:
// only the latest request's answer is shown, failures become error toasts.
import { api } from '../api';
import type { ChangedFileDto, FileDiffDto } from '../api/types';
import { errorText } from '../lib/errors';
import { latestRequest } from '../lib/latest';
import type { toastStore } from './feedback';

export interface CommitFilesState {
  files: ChangedFileDto[];
  selectedFile: string | null;
  diff: FileDiffDto | null;
}

export function commitFilesReader(
  repo: string,
  toasts: typeof toastStore,
  set: (patch: Partial<CommitFilesState>) => void,
) {
  const filesRequest = latestRequest();
  const diffRequest = latestRequest();
  return {
    // A new list clears the selected file and its diff.
    async files(oid: string | null): Promise<void> {
      const latest = filesRequest.next();
      if (oid === null) {
        diffRequest.cancel();
        set({ files: [], selectedFile: null, diff: null });
        return;
      }
      try {
        const files = await api.commitFiles(repo, oid);
        if (!latest()) return;
        diffRequest.cancel();
        set({ files, selectedFile: null, diff: null });
      } catch (e) {
        if (latest()) toasts.error(errorText(e));
      }
    },
    async diff(oid: string | null, path: string | null, context: number): Promise<void> {
      const latest = diffRequest.next();
      if (oid === null || path === null) {
        set({ diff: null });
        return;
      }
      try {
        const diff = await api.commitFileDiff(repo, oid, path, context);
        if (latest()) set({ diff });
      } catch (e) {
        if (latest()) toasts.error(errorText(e));
      }
    },
    cancel() {
      filesRequest.cancel();
      diffRequest.cancel();
    },
  };
}

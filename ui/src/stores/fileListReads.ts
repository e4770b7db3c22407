// A list of changed files and the diff of one of them, for a view or sheet whose selection
// changes: each read takes a new request number and only the latest answer is shown;
// failures become error toasts and leave what is shown.
import type { ChangedFileDto, FileDiffDto } from '../api/types';
import { errorText } from '../lib/errors';
import { latestRequest } from '../lib/latest';
import type { toastStore } from './feedback';
import type { Fields } from './store';

export interface FileListState {
  files: ChangedFileDto[];
  selectedFile: string | null;
  diff: FileDiffDto | null;
}

// A store whose file list and diff a view draws, and which takes the file the user picks.
export interface FileListSource {
  readonly s: Fields<FileListState>;
  selectFile(path: string | null): void;
}

export function fileListReads(
  toasts: typeof toastStore,
  set: (patch: Partial<FileListState>) => void,
  options: { selectFirst?: boolean } = {},
) {
  const filesRequest = latestRequest();
  const diffRequest = latestRequest();
  return {
    // null empties the list; a new list replaces the selected file (none, or its first file)
    // and clears the diff.
    async files(load: (() => Promise<ChangedFileDto[]>) | null): Promise<void> {
      const latest = filesRequest.next();
      if (load === null) {
        diffRequest.cancel();
        set({ files: [], selectedFile: null, diff: null });
        return;
      }
      try {
        const files = await load();
        if (!latest()) return;
        diffRequest.cancel();
        set({ files, selectedFile: options.selectFirst ? (files[0]?.path ?? null) : null, diff: null });
      } catch (e) {
        if (latest()) toasts.error(errorText(e));
      }
    },
    // null clears the diff.
    async diff(load: (() => Promise<FileDiffDto | null>) | null): Promise<void> {
      const latest = diffRequest.next();
      if (load === null) {
        set({ diff: null });
        return;
      }
      try {
        const diff = await load();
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

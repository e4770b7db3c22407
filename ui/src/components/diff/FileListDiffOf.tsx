// The changed-file list and diff a store holds; the file the user picks goes back to it.
import type { FileListSource } from '../../stores/fileListReads';
import { FileListDiff } from './FileListDiff';

export function FileListDiffOf(props: { source: FileListSource; emptyPlaceholder: string }) {
  const { source } = props;
  return (
    <FileListDiff
      files={source.s.files.value}
      selected={source.s.selectedFile.value}
      diff={source.s.diff.value}
      emptyPlaceholder={props.emptyPlaceholder}
      onSelect={(path) => source.selectFile(path)}
    />
  );
}

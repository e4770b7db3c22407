// A list of changed files beside the diff of the selected one. The caller loads the diff
// when the selection changes. Side by side, a box too narrow for the list and both sides of
// the diff puts the list above the diff (see diff.css).
import type { ChangedFileDto, FileDiffDto } from '../../api/types';
import { t } from '../../i18n';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { VirtualList } from '../VirtualList';
import { ChangedFileRow } from './ChangedFileRow';
import { DiffPane } from './DiffPane';

export function FileListDiff(props: {
  files: readonly ChangedFileDto[];
  selected: string | null;
  diff: FileDiffDto | null;
  emptyPlaceholder?: string;
  onSelect: (path: string) => void;
}) {
  const empty = props.files.length === 0;
  const split = uiPrefsStore.s.diffLayout.value === 'split';
  return (
    <div class="filelist-diff">
      <div class={split ? 'filelist-diff-body split' : 'filelist-diff-body'}>
        <VirtualList
          class="filelist"
          items={props.files}
          rowHeight={26}
          overscan={12}
          measure
          rowKey={(f) => f.path}
          row={(f) => <ChangedFileRow file={f} selected={f.path === props.selected} onSelect={props.onSelect} />}
        />
        <div class="filelist-divider" />
        <DiffPane
          files={props.diff ? [props.diff] : []}
          placeholder={empty ? props.emptyPlaceholder : t('common.selectFile')}
        />
      </div>
    </div>
  );
}

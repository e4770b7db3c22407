// The log of the active repository's HEAD in pages, with the selected commit's header, files
// and diff, and the menu of history operations.
import './history.css';
import { useEffect, useState } from 'preact/hooks';
import { FileListDiffOf } from '../../components/diff/FileListDiffOf';
import { SplitPane } from '../../components/SplitPane';
import { t } from '../../i18n';
import { commitFormStore } from '../../stores/commitForm';
import { makeHistoryStore } from '../../stores/history';
import type { RepoState } from '../../stores/repo';
import { CommitHeader } from './CommitHeader';
import { CommitList } from './CommitList';
import { CommitMenu } from './CommitMenu';

export function HistoryView(props: { repo: string; state: RepoState }) {
  const [store] = useState(() => makeHistoryStore(props.repo, commitFormStore));
  useEffect(() => store.start(), [store]);
  const selected = store.selectedCommit.value;
  const menu = store.s.menu.value;
  return (
    <div class="history-view">
      <SplitPane
        storageKey="layout.split.history"
        defaultFraction={0.38}
        minLeft={300}
        minRight={420}
        left={<CommitList store={store} />}
        right={
          <div class="history-detail">
            {selected && <CommitHeader key={selected.oid} store={store} commit={selected} />}
            <FileListDiffOf source={store} emptyPlaceholder={t('history.diff.empty')} />
          </div>
        }
      />
      {menu && <CommitMenu store={store} menu={menu} />}
    </div>
  );
}

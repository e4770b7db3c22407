// The commit log of the active repository.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../../api';
import type { CommitInfo } from '../../api/types';
import { t } from '../../i18n';
import { errorText } from '../../lib/errors';
import type { RepoState } from '../../stores/repo';
import { VirtualList } from '../../components/VirtualList';

const firstPage = 200;

export function HistoryView(props: { repo: string; state: RepoState }) {
  const [commits, setCommits] = useState<CommitInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { headOid, currentBranch } = props.state;
  useEffect(() => {
    let current = true;
    api.getLog(props.repo, 0, firstPage).then(
      (list) => {
        if (!current) return;
        setCommits(list);
        setError(null);
      },
      (e) => {
        if (!current) return;
        setError(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [props.repo, headOid, currentBranch]);
  if (error !== null) return <div class="view-error">{error}</div>;
  if (commits === null) return <div class="view-empty">{t('common.loading')}</div>;
  return (
    <VirtualList
      class="view-list history-list"
      items={commits}
      rowHeight={30}
      rowKey={(c) => c.oid}
      row={(c) => (
        <div class="commit-row">
          <span class="mono commit-oid">{c.shortOid}</span>
          <span class="commit-title">{c.message.split('\n')[0]}</span>
          <span class="commit-author">{c.author}</span>
        </div>
      )}
    />
  );
}

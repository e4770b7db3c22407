// The four views of the side rail. These first versions read what the repository's state
// already holds; their full tools come with their own views.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import type { CommitInfo } from '../api/types';
import { t } from '../i18n';
import { errorText } from '../shell/errors';
import type { RepoState } from '../stores/repo';
import { VirtualList } from './VirtualList';

const statusLetter: Record<string, string> = { added: 'A', modified: 'M', deleted: 'D', renamed: 'R', other: '?' };

export function ChangesView(props: { repo: string; state: RepoState }) {
  const { changes } = props.state;
  if (changes.length === 0) return <div class="view-empty">{t('changes.clean')}</div>;
  return (
    <VirtualList
      class="view-list changes-list"
      items={changes}
      rowHeight={27}
      rowKey={(c, i) => `${c.isStaged ? 's' : 'u'}:${c.path}:${i}`}
      row={(c) => (
        <div class={`file-row ${c.status}`}>
          <span class={`status-letter ${c.status}`}>{statusLetter[c.status] ?? '?'}</span>
          <span class="file-path mono">{c.path}</span>
          <span class="file-side">{t(c.isStaged ? 'changes.staged' : 'changes.unstaged')}</span>
        </div>
      )}
    />
  );
}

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

export function WorktreesView(props: { state: RepoState }) {
  return (
    <div class="view-list simple-list">
      {props.state.worktrees.map((w) => (
        <div class="row" key={w.path}>
          <span class="mono">{w.path}</span>
          <span class="spacer" />
          <span>{w.branch ?? w.head ?? ''}</span>
        </div>
      ))}
    </div>
  );
}

export function TagsView(props: { state: RepoState }) {
  if (props.state.tags.length === 0) return <div class="view-empty">{t('tags.empty.title')}</div>;
  return (
    <div class="view-list simple-list">
      {props.state.tags.map((tag) => (
        <div class="row" key={tag.name}>
          <span class="tag-name">{tag.name}</span>
          <span class="spacer" />
          <span class="mono">{tag.shortOid}</span>
        </div>
      ))}
    </div>
  );
}

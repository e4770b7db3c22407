// The selected commit's subject and id, unfolding to its whole message.
import { useState } from 'preact/hooks';
import { ChevronDown, ChevronRight } from 'lucide-preact';
import type { CommitInfo } from '../../api/types';
import { currentLanguage, t } from '../../i18n';
import { commitTime } from '../../lib/format';
import { commitBody, commitSubject } from '../../lib/history';
import type { HistoryStore } from '../../stores/history';

export function CommitHeader(props: { store: HistoryStore; commit: CommitInfo }) {
  const c = props.commit;
  const [expanded, setExpanded] = useState(() => props.store.messageExpanded());
  const subject = commitSubject(c.message);
  const body = commitBody(c.message);
  const Chevron = expanded ? ChevronDown : ChevronRight;
  return (
    <div class="commit-header">
      <div
        class="commit-header-row"
        title={body ? t('history.toggleMessage.help') : subject}
        onClick={() => {
          if (!body) return;
          props.store.setMessageExpanded(!expanded);
          setExpanded(!expanded);
        }}
      >
        <Chevron size={15} class={body ? 'commit-chevron' : 'commit-chevron hidden'} />
        <span class="commit-subject">{subject}</span>
        <span class="commit-oid mono">{c.shortOid}</span>
      </div>
      {expanded && body && (
        <>
          <div class="commit-body">{body}</div>
          <div class="commit-meta">
            {c.author} · {commitTime(c.time, currentLanguage())}
          </div>
        </>
      )}
      <div class="history-divider" />
    </div>
  );
}

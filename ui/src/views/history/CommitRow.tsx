// One commit of the history list: subject, badges, short id, author and date.
import { ArrowUp, Tag } from 'lucide-preact';
import type { CommitInfo } from '../../api/types';
import { currentLanguage, t } from '../../i18n';
import { commitTime } from '../../lib/format';
import { commitSubject } from '../../lib/history';
import type { HistoryStore } from '../../stores/history';

export function CommitRow(props: { store: HistoryStore; commit: CommitInfo; first: boolean; selected: boolean }) {
  const { store, commit: c } = props;
  const tags = store.tags.value.get(c.oid) ?? [];
  return (
    <div
      class={props.selected ? 'history-row selected' : 'history-row'}
      data-oid={c.oid}
      draggable
      onClick={(e) => store.click(c.oid, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey })}
      onContextMenu={(e) => {
        e.preventDefault();
        store.openMenu(c, e.clientX, e.clientY);
      }}
      onDragStart={(e) => {
        const oids = store.dragStart(c.oid);
        if (oids === null || !e.dataTransfer) {
          e.preventDefault();
          return;
        }
        e.dataTransfer.setData('text/plain', oids.join(' '));
        e.dataTransfer.effectAllowed = 'copy';
      }}
      onDragEnd={() => store.dragEnd()}
    >
      <div class="history-row-top">
        <span class="history-subject">{commitSubject(c.message)}</span>
        {store.unpushed.value.has(c.oid) && (
          <span class="tag-badge unpushed">
            <ArrowUp size={11} />
            {t('history.unpushed')}
          </span>
        )}
        {tags.map((name) => (
          <span key={name} class="tag-badge">
            <Tag size={11} />
            {name}
          </span>
        ))}
      </div>
      <div class="history-row-meta">
        <span class="history-oid mono">{c.shortOid}</span>
        <span class="history-author">{c.author}</span>
        <span class="history-date">{commitTime(c.time, currentLanguage())}</span>
      </div>
    </div>
  );
}

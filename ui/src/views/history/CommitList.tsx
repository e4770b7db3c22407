// The endless commit list: rows drawn only where visible, and a last row that loads the next
// page when it comes into view.
import { LoaderCircle } from 'lucide-preact';
import type { CommitInfo } from '../../api/types';
import { t } from '../../i18n';
import { spinnerDelayMs, useDelayedFlag } from '../../components/useDelayedFlag';
import { VirtualList } from '../../components/VirtualList';
import type { HistoryStore } from '../../stores/history';
import { CommitRow } from './CommitRow';

export function CommitList(props: { store: HistoryStore }) {
  const { store } = props;
  // The list grows in place as pages come: its count is what tells a new page.
  const commits = store.s.commits.value;
  const count = store.s.commitCount.value;
  const loadsMore = !store.s.complete.value && count > 0;
  const selection = store.s.selection.value;
  // A branch with no commit yet: its whole log is known and empty.
  if (store.s.complete.value && commits.length === 0) {
    return (
      <div class="history-list empty-state history-empty">
        <p class="empty-title">{t('history.empty.title')}</p>
        <p class="sheet-hint">{t('history.empty.description')}</p>
      </div>
    );
  }
  return (
    <VirtualList<CommitInfo>
      class="history-list"
      items={commits}
      // A row's least height (history.css): measuring finds it unchanged unless it grew.
      rowHeight={52}
      overscan={8}
      measure
      scrollTo={store.s.scrollTarget.value}
      onScroll={() => store.closeMenu()}
      onLastRow={(index) => {
        if (loadsMore && index === count) void store.loadMore();
      }}
      // Keyed by position: the list only grows at its end (a new log starts it anew), and the
      // virtualizer looks every loaded row up by its key once per page, cheaply by number.
      rowKey={(_r, index) => index}
      row={(c, index) => (
        <CommitRow store={store} commit={c} first={index === 0} selected={selection.primary === c.oid || selection.extra.has(c.oid)} />
      )}
      // The last row while the next page loads, as tall as a commit's row.
      tail={loadsMore ? { height: 52, row: () => <LoadingRow /> } : null}
    />
  );
}

// The last row while the next page loads: its spinner turns only once the page is slow to come
// (a row of its own for each page, as its key is its place).
function LoadingRow() {
  const slow = useDelayedFlag(true, spinnerDelayMs);
  return (
    <div class="history-sentinel">
      <LoaderCircle size={16} class={slow ? 'spin' : 'still'} />
    </div>
  );
}

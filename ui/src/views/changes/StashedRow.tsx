// The stashes saved on the current branch, as one row that opens the stash sheet.
import { Archive, ChevronRight } from 'lucide-preact';
import type { StashEntry } from '../../api/types';
import { t } from '../../i18n';
import { stashBranch } from '../../lib/paths';
import { sheetStore } from '../../stores/feedback';

export function StashedRow(props: { stashes: readonly StashEntry[]; branch: string | null }) {
  const count = props.branch === null ? 0 : props.stashes.filter((s) => stashBranch(s.message) === props.branch).length;
  if (count === 0) return null;
  return (
    <button type="button" class="stashed-row" title={t('changes.stash.help')} onClick={() => sheetStore.open({ kind: 'stash' })}>
      <Archive size={14} />
      <span>{t('changes.stashed')}</span>
      <span class="chip-count">{count}</span>
      <span class="spacer" />
      <ChevronRight size={14} />
    </button>
  );
}

// The working-tree changes of the active repository.
import { t } from '../../i18n';
import type { RepoState } from '../../stores/repo';
import { VirtualList } from '../../components/VirtualList';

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

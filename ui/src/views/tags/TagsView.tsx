// The tags of the active repository.
import { t } from '../../i18n';
import type { RepoState } from '../../stores/repo';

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

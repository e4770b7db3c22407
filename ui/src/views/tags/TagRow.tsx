// One tag of the list: its name, kind, short id and whether the remote has it.
import { Tag } from 'lucide-preact';
import type { TagInfo } from '../../api/types';
import { t } from '../../i18n';
import type { TagsStore } from '../../stores/tags';

export function TagRow(props: { store: TagsStore; tag: TagInfo; selected: boolean }) {
  const { store, tag } = props;
  return (
    <div
      class={props.selected ? 'tag-row selected' : 'tag-row'}
      data-tag={tag.name}
      onClick={() => store.select(tag.name)}
      onContextMenu={(e) => {
        e.preventDefault();
        store.openMenu(tag, e.clientX, e.clientY);
      }}
    >
      <Tag size={15} />
      <div class="tag-text">
        <span class="tag-name">{tag.name}</span>
        <span class="tag-sub">
          {t(tag.isAnnotated ? 'tags.annotated' : 'tags.lightweight')} · <span class="mono">{tag.shortOid}</span>
          {store.published.value.has(tag.name) && <span class="tag-published"> · {t('tags.published')}</span>}
        </span>
      </div>
    </div>
  );
}

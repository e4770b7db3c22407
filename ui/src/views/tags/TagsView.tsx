// The active repository's tags with a search, which ones the remote has, the tagged commit's
// files and diffs, and publishing and deleting them.
import './tags.css';
import { useEffect, useState } from 'preact/hooks';
import { Plus, Search } from 'lucide-preact';
import { SplitPane } from '../../components/SplitPane';
import { t } from '../../i18n';
import { makeTagsStore } from '../../stores/tags';
import { TagDetail } from './TagDetail';
import { TagMenu } from './TagMenu';
import { TagRow } from './TagRow';

export function TagsView(props: { repo: string }) {
  const [store] = useState(() => makeTagsStore(props.repo));
  useEffect(() => store.start(), [store]);
  const tags = store.tags.value;
  const menu = store.s.menu.value;
  const selected = store.s.selected.value;
  return (
    <div class="tags-view">
      <div class="tags-toolbar">
        <Search size={15} />
        <input
          class="tags-search"
          type="text"
          spellcheck={false}
          placeholder={t('tags.search.placeholder')}
          value={store.s.search.value}
          onInput={(e) => store.setSearch(e.currentTarget.value)}
        />
        <span class="spacer" />
        <button type="button" class="btn primary tags-new" onClick={() => store.newTag()}>
          <Plus size={15} />
          {t('tags.new')}
        </button>
      </div>
      {tags.length === 0 ? (
        <div class="empty-state">
          <p class="empty-title">{t('tags.empty.title')}</p>
          <p class="sheet-hint">{t('tags.empty.description')}</p>
        </div>
      ) : (
        <SplitPane
          storageKey="layout.split.tags"
          defaultFraction={0.32}
          minLeft={280}
          minRight={520}
          left={
            <div class="tag-list">
              {store.shown.value.map((tag) => (
                <TagRow key={tag.name} store={store} tag={tag} selected={tag.name === selected} />
              ))}
            </div>
          }
          right={<TagDetail store={store} />}
        />
      )}
      {menu && <TagMenu store={store} menu={menu} />}
    </div>
  );
}

// The selected tag: its kind, message and commit, the publish button, and the commit's files
// and diffs.
import { Tag, Upload } from 'lucide-preact';
import { FileListDiffOf } from '../../components/diff/FileListDiffOf';
import { t } from '../../i18n';
import type { TagsStore } from '../../stores/tags';

export function TagDetail(props: { store: TagsStore }) {
  const { store } = props;
  const tag = store.selectedTag.value;
  if (!tag) return <div class="tag-detail view-empty">{t('tags.select')}</div>;
  const [before, after] = t('tags.commit', { oid: '\u0000' }).split('\u0000');
  return (
    <div class="tag-detail">
      <div class="tag-head">
        <Tag size={22} />
        <h2 class="tag-title">{tag.name}</h2>
        <span class={tag.isAnnotated ? 'badge' : 'badge light'}>
          {t(tag.isAnnotated ? 'tags.annotatedTag' : 'tags.lightweightTag')}
        </span>
        <span class="spacer" />
        {!store.published.value.has(tag.name) && (
          <button type="button" class="btn primary tag-publish" onClick={() => void store.publish(tag)}>
            <Upload size={15} />
            {t('tags.publish')}
          </button>
        )}
      </div>
      {tag.message !== '' && <p class="tag-message">{tag.message}</p>}
      <p class="tag-commit">
        {before}
        <span class="mono">{tag.targetOid}</span>
        {after}
      </p>
      <div class="divider" />
      <FileListDiffOf source={store} emptyPlaceholder={t('tags.emptyCommit')} />
    </div>
  );
}

// The menu of one tag: publish, copy its name, delete it here or on the remote.
import type { TagInfo } from '../../api/types';
import { ContextMenu, MenuItem, MenuSeparator } from '../../components/ContextMenu';
import { t } from '../../i18n';
import type { TagsStore } from '../../stores/tags';

export function TagMenu(props: { store: TagsStore; menu: { x: number; y: number; tag: TagInfo } }) {
  const { store, menu } = props;
  const tag = menu.tag;
  const published = store.published.value.has(tag.name);
  const act = (run: () => unknown) => () => {
    store.closeMenu();
    void run();
  };
  return (
    <ContextMenu at={menu} onClose={() => store.closeMenu()} width={260} height={180}>
      {!published && <MenuItem label={t('tags.publishToRemote')} onSelect={act(() => store.publish(tag))} />}
      <MenuItem label={t('tags.copyName')} onSelect={act(() => store.copyName(tag))} />
      <MenuSeparator />
      <MenuItem destructive label={t('tags.deleteLocal')} onSelect={act(() => store.deleteLocal(tag))} />
      {published && <MenuItem destructive label={t('tags.deleteRemote')} onSelect={act(() => store.deleteRemote(tag))} />}
    </ContextMenu>
  );
}

// The menu of history operations on one commit.
import type { CommitInfo } from '../../api/types';
import { ContextMenu, MenuItem, MenuLabel, MenuSeparator } from '../../components/ContextMenu';
import { t } from '../../i18n';
import { tipEntries } from '../../lib/history';
import type { HistoryStore } from '../../stores/history';

export function CommitMenu(props: { store: HistoryStore; menu: { x: number; y: number; commit: CommitInfo } }) {
  const { store, menu } = props;
  const c = menu.commit;
  const commits = store.s.commits.value;
  void store.s.commitCount.value;
  const tip = tipEntries(commits[0]?.oid === c.oid, commits.length, store.published(c.oid));
  const close = () => store.closeMenu();
  const act = (run: () => unknown) => () => {
    close();
    void run();
  };
  return (
    <ContextMenu at={menu} onClose={close} width={240} height={340}>
      {tip.amend && <MenuItem label={t('history.amend')} onSelect={act(() => store.amend(c))} />}
      {tip.undo && <MenuItem label={t('history.undoCommit')} onSelect={act(() => store.undo(c))} />}
      {tip.amend && <MenuSeparator />}
      <MenuItem label={t('history.createTag')} onSelect={act(() => store.createTag(c))} />
      <MenuItem label={t('history.explainAI')} onSelect={act(() => store.explain(c))} />
      <MenuSeparator />
      <MenuItem label={t('history.checkout')} onSelect={act(() => store.checkout(c))} />
      <MenuSeparator />
      <MenuItem label={t('history.cherryPick')} onSelect={act(() => store.cherryPick(c))} />
      <MenuItem label={t('history.revert')} onSelect={act(() => store.revert(c))} />
      <MenuLabel text={t('history.reset')} />
      <MenuItem indent label={t('history.reset.soft')} onSelect={act(() => store.reset(c, 'soft'))} />
      <MenuItem indent label={t('history.reset.mixed')} onSelect={act(() => store.reset(c, 'mixed'))} />
      <MenuItem indent destructive label={t('history.reset.hard')} onSelect={act(() => store.reset(c, 'hard'))} />
      <MenuSeparator />
      <MenuItem label={t('history.copySha')} onSelect={act(() => store.copySha(c))} />
    </ContextMenu>
  );
}

// The menu of a worktree card: open with another program, copy the path, merge, close and
// bring the branch here.
import { GitBranch, GitMerge } from 'lucide-preact';
import type { WorktreeInfo } from '../../api/types';
import { ContextMenu, MenuItem, MenuLabel, MenuSeparator } from '../../components/ContextMenu';
import { OpenWithMenu } from '../../components/OpenWithMenu';
import { t } from '../../i18n';
import type { WorktreeAvailability, WorktreeReason } from '../../lib/worktrees';
import type { WorktreesStore } from '../../stores/worktrees';

export const reasonText = (reason: WorktreeReason, dirty: number) => t(`worktree.why.${reason}`, { count: dirty });

export function WorktreeMenu(props: {
  at: { x: number; y: number };
  store: WorktreesStore;
  worktree: WorktreeInfo;
  can: WorktreeAvailability;
  target: string;
  onClose: () => void;
}) {
  const { store, worktree: w, can, onClose } = props;
  const hint = (reason: WorktreeAvailability['merge']) => (reason ? reasonText(reason, can.dirty) : undefined);
  const act = (run: () => unknown) => () => {
    onClose();
    void run();
  };
  return (
    <ContextMenu at={props.at} onClose={onClose} width={280} height={370}>
      <OpenWithMenu path={w.path} onDone={onClose} />
      <MenuSeparator />
      <MenuItem label={t('worktree.copyPath')} onSelect={act(() => store.copyPath(w.path))} />
      <MenuSeparator />
      {can.merge === null && can.dirty > 0 && <MenuLabel text={t('worktree.merge.dirty', { count: can.dirty })} />}
      <MenuItem
        label={t('worktree.merge', { target: props.target })}
        icon={<GitMerge size={15} />}
        disabled={can.merge !== null}
        hint={hint(can.merge)}
        onSelect={act(() => store.merge(w))}
      />
      <MenuItem
        label={t('worktree.close', { target: props.target })}
        icon={<GitMerge size={15} />}
        disabled={can.close !== null}
        hint={hint(can.close)}
        onSelect={act(() => store.mergeAndClose(w))}
      />
      <MenuItem
        label={t('worktree.bring')}
        icon={<GitBranch size={15} />}
        disabled={can.bring !== null}
        hint={hint(can.bring)}
        onSelect={act(() => store.bring(w))}
      />
    </ContextMenu>
  );
}

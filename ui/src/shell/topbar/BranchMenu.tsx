// The secondary menu of a branch row.
import { t } from '../../i18n';
import { branchStore } from '../../stores/branches';
import { sheetStore } from '../../stores/feedback';
import { ContextMenu, MenuItem, MenuSeparator } from '../../components/ContextMenu';

export function BranchMenu(props: {
  name: string;
  current: boolean;
  heldElsewhere: boolean;
  hasRemote: boolean;
  at: { x: number; y: number };
  onClose: () => void;
  onClosePopover: () => void;
}) {
  const { name, current } = props;
  const at = { x: Math.min(props.at.x, window.innerWidth - 260), y: Math.min(props.at.y, window.innerHeight - 260) };
  const leave = (run: () => unknown) => () => {
    props.onClose();
    props.onClosePopover();
    void run();
  };
  return (
    <ContextMenu at={at} width={260} height={260} onClose={props.onClose}>
      <MenuItem
        label={t('content.branches.compare')}
        disabled={current}
        onSelect={leave(() => sheetStore.open({ kind: 'branchCompare', branch: name }))}
      />
      <MenuItem label={t('content.branches.merge')} disabled={current} onSelect={leave(() => branchStore.merge(name))} />
      <MenuItem label={t('content.branches.rebase')} disabled={current} onSelect={leave(() => branchStore.rebase(name))} />
      <MenuItem
        label={t('content.branches.copyName')}
        onSelect={() => {
          props.onClose();
          void branchStore.copyName(name);
        }}
      />
      <MenuSeparator />
      <MenuItem
        label={t('content.branches.rename')}
        disabled={branchStore.isRemote(name)}
        onSelect={leave(() => sheetStore.open({ kind: 'renameBranch', branch: name }))}
      />
      <MenuItem
        label={t('content.branches.delete')}
        destructive
        disabled={current || props.heldElsewhere}
        onSelect={leave(() => branchStore.remove(name))}
      />
      <MenuItem
        label={t('content.branches.deleteRemote')}
        destructive
        disabled={!props.hasRemote}
        onSelect={leave(() => branchStore.removeOnRemote(name))}
      />
    </ContextMenu>
  );
}

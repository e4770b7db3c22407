// The secondary menu of a row of the repositories popover.
import { t } from '../../i18n';
import { repositoriesStore } from '../../stores/repositories';
import { ContextMenu, MenuItem, MenuSeparator } from '../../components/ContextMenu';
import { OpenWithMenu } from '../../components/OpenWithMenu';

export function RepoRowMenu(props: { path: string; at: { x: number; y: number }; onClose: () => void }) {
  const { path } = props;
  const item = (label: string, run: () => unknown, destructive = false) => (
    <MenuItem
      label={t(label)}
      destructive={destructive}
      onSelect={() => {
        props.onClose();
        void run();
      }}
    />
  );
  return (
    <ContextMenu at={props.at} height={320} onClose={props.onClose}>
      <OpenWithMenu path={path} onDone={props.onClose} />
      <MenuSeparator />
      {item('content.repos.revealInFinder', () => repositoriesStore.reveal(path))}
      {item('content.repos.copyPath', () => repositoriesStore.copyPath(path))}
      {item('content.repos.updateSubmodules', () => repositoriesStore.updateSubmodules(path))}
      <MenuSeparator />
      {item('content.repos.remove', () => repositoriesStore.remove(path))}
      {item('content.repos.trash', () => repositoriesStore.trash(path), true)}
    </ContextMenu>
  );
}

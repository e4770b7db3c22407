// The push chip's secondary menu: the lease-protected forced push.
import { t } from '../../i18n';
import { syncStore } from '../../stores/sync';
import { ContextMenu, MenuItem } from '../../components/ContextMenu';

export function ForcePushMenu(props: { at: { x: number; y: number }; onClose: () => void }) {
  return (
    <ContextMenu at={props.at} width={260} height={70} onClose={props.onClose}>
      <MenuItem
        destructive
        label={t('net.forcePush')}
        onSelect={() => {
          props.onClose();
          void syncStore.forcePush();
        }}
      />
    </ContextMenu>
  );
}

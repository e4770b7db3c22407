// The right-click menu of a changed file: blame, and open with an external tool.
import { ScanText } from 'lucide-preact';
import { t } from '../../i18n';
import { joinPath } from '../../lib/paths';
import { externalToolsStore } from '../../stores/externalTools';
import { sheetStore } from '../../stores/feedback';
import { ContextMenu, MenuItem, MenuLabel, MenuSeparator } from '../../components/ContextMenu';
import { OpenWithMenu } from '../../components/OpenWithMenu';
import type { ExplorerEntry } from './explorerModel';

export function FileMenu(props: { repo: string; entry: ExplorerEntry; at: { x: number; y: number }; onClose: () => void }) {
  const deleted = props.entry.status === 'deleted';
  const tools = externalToolsStore.s.tools.value.length;
  return (
    <ContextMenu at={props.at} width={240} height={deleted ? 110 : 140 + 28 * tools} onClose={props.onClose}>
      <MenuItem
        label={t('blame.title')}
        icon={<ScanText size={15} />}
        onSelect={() => {
          props.onClose();
          sheetStore.open({ kind: 'blame', path: props.entry.path });
        }}
      />
      <MenuSeparator />
      {deleted ? (
        <MenuLabel text={t('content.tools.deletedFile')} />
      ) : (
        <OpenWithMenu path={joinPath(props.repo, props.entry.path)} onDone={props.onClose} />
      )}
    </ContextMenu>
  );
}

// The commit box's AI menu: write the message, or explain the staged changes.
import { FileText, Sparkles } from 'lucide-preact';
import { t } from '../../i18n';
import { changesStore } from '../../stores/changes';
import { ContextMenu, MenuItem } from '../../components/ContextMenu';

export function CommitAiMenu(props: { repo: string; at: { x: number; y: number }; onClose: () => void }) {
  return (
    <ContextMenu at={props.at} width={240} height={70} onClose={props.onClose}>
      <MenuItem
        label={t('commit.generate')}
        icon={<Sparkles size={15} />}
        onSelect={() => {
          props.onClose();
          void changesStore.generateMessage(props.repo);
        }}
      />
      <MenuItem
        label={t('commit.explain')}
        hint={t('commit.explain.help')}
        icon={<FileText size={15} />}
        onSelect={() => {
          props.onClose();
          changesStore.explainStaged(props.repo);
        }}
      />
    </ContextMenu>
  );
}

// The settings button's menu: appearance, AI, update check, licence, version.
import { useEffect, useState } from 'preact/hooks';
import { Palette, RefreshCw, Scale, Sparkles } from 'lucide-preact';
import { appVersion } from '../../api/framework';
import { t } from '../../i18n';
import { licenceText } from '../../lib/licence';
import { sheetStore, toastStore } from '../../stores/feedback';
import { updaterStore } from '../../stores/updater';
import { ContextMenu, MenuItem, MenuSeparator } from '../../components/ContextMenu';

let versionRead: Promise<string | null> | null = null;
const readVersion = () => (versionRead ??= appVersion().catch(() => null));

export function SettingsMenu(props: { at: { x: number; y: number }; onClose: () => void }) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    void readVersion().then(setVersion);
  }, []);
  const sheet = (kind: 'appearance' | 'aiSettings') => () => {
    props.onClose();
    sheetStore.open({ kind });
  };
  const checkUpdates = async () => {
    props.onClose();
    await updaterStore.check(false);
    const { status, error } = updaterStore.get();
    if (status === 'upToDate') toastStore.success(t('updater.upToDate'));
    else if (status === 'error' && error) toastStore.error(error);
  };
  return (
    <ContextMenu at={props.at} width={240} height={204} onClose={props.onClose}>
      <MenuItem label={t('content.appearance')} icon={<Palette size={15} />} onSelect={sheet('appearance')} />
      <MenuItem label={t('content.ai')} icon={<Sparkles size={15} />} onSelect={sheet('aiSettings')} />
      <MenuItem label={t('updater.check')} icon={<RefreshCw size={15} />} onSelect={() => void checkUpdates()} />
      <MenuItem
        label={t('content.license')}
        icon={<Scale size={15} />}
        onSelect={() => {
          props.onClose();
          sheetStore.open({ kind: 'output', payload: { title: t('content.license'), text: licenceText } });
        }}
      />
      <MenuSeparator />
      <MenuItem label={`Tarnwick ${version !== null ? `v${version}` : ''}`} disabled onSelect={() => undefined} />
    </ContextMenu>
  );
}

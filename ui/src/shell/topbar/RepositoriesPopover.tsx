// The repositories open in the application: switch, open, clone, and each row's menu.
import { useState } from 'preact/hooks';
import { Check, Download, FolderOpen, X } from 'lucide-preact';
import { t } from '../../i18n';
import { folderName } from '../../lib/paths';
import { sheetStore } from '../../stores/feedback';
import { repoStore } from '../../stores/repo';
import { repositoriesStore } from '../../stores/repositories';
import { Popover } from '../../components/Popover';
import { pressOnKeys } from '../../components/pressKeys';
import { SearchField } from '../../components/SearchField';
import { RepoRowMenu } from './RepoRowMenu';

export function RepositoriesPopover(props: { open: boolean; anchor: HTMLElement | null; onClose: () => void }) {
  const [search, setSearch] = useState('');
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; path: string } | null>(null);
  const openPaths = repoStore.s.openPaths.value;
  const active = repoStore.s.activePath.value;
  const needle = search.trim().toLowerCase();
  const shown = openPaths.filter((p) => p.toLowerCase().includes(needle));
  const close = () => {
    setMenu(null);
    props.onClose();
  };
  const choose = (path: string) => {
    close();
    void repoStore.switchTo(path);
  };
  return (
    <Popover open={props.open} anchor={props.anchor} width={480} onClose={close}>
      <SearchField value={search} placeholder={t('content.repos.searchPlaceholder')} onInput={setSearch} />
      <div class="popover-list">
        {shown.length === 0 && <p class="popover-empty">{t('detail.empty.title')}</p>}
        {shown.map((path) => (
          <div
            key={path}
            class={path === active ? 'popover-row selected' : 'popover-row'}
            role="button"
            tabIndex={0}
            onClick={() => choose(path)}
            onKeyDown={pressOnKeys(() => choose(path))}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ at: { x: e.clientX, y: e.clientY }, path });
            }}
          >
            <span class="row-check">{path === active ? <Check size={14} /> : null}</span>
            <span class="row-text">
              <span class="row-title">{folderName(path)}</span>
              <span class="row-caption clip-start">
                <bdi>{path}</bdi>
              </span>
            </span>
            <button
              type="button"
              class="icon-btn row-action"
              title={t('content.repos.remove')}
              aria-label={t('content.repos.remove')}
              onClick={(e) => {
                e.stopPropagation();
                void repositoriesStore.remove(path);
              }}
            >
              <X size={14} />
            </button>
          </div>
        ))}
      </div>
      <div class="popover-footer">
        <button
          type="button"
          class="btn small"
          onClick={() => {
            // The folder picker stands over the window: the popover does not stay behind it.
            close();
            void repositoriesStore.chooseAndOpen();
          }}
        >
          <FolderOpen size={14} />
          {t('content.repos.open')}
        </button>
        <button
          type="button"
          class="btn small"
          onClick={() => {
            close();
            sheetStore.openClone();
          }}
        >
          <Download size={14} />
          {t('content.repos.clone')}
        </button>
      </div>
      {menu && <RepoRowMenu path={menu.path} at={menu.at} onClose={() => setMenu(null)} />}
    </Popover>
  );
}

// The window's title bar: icon, repository chip with the repositories popover, the settings
// menu and the window buttons. The bar, the macOS gap and the spacer drag the window.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Box, Check, ChevronDown, FolderOpen, Minus, Palette, RefreshCw, Settings, Sparkles, Square, X } from 'lucide-preact';
import appIcon from '../assets/app-icon.png';
import { api } from '../api';
import { appVersion, appWindow, dragRegion, openDialog } from '../api/framework';
import { t } from '../i18n';
import { opener } from '../opener';
import { confirmStore, sheetStore, toastStore } from '../stores/feedback';
import { copyText } from '../stores/helpers';
import { folderName } from '../lib/paths';
import { repoStore } from '../stores/repo';
import { updaterStore } from '../stores/updater';
import { ContextMenu, MenuItem, MenuSeparator } from '../components/ContextMenu';
import { OpenWithMenu } from '../components/OpenWithMenu';
import { Popover } from '../components/Popover';
import { errorText } from '../lib/errors';
import { PullRequestButton } from './topbar/PullRequestButton';
import { SyncChips } from './topbar/SyncChips';
import { UpdateFromDefaultChip } from './topbar/UpdateFromDefault';

const isMac = () => typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

export async function chooseAndOpenRepository(): Promise<void> {
  const folder = await openDialog({ directory: true, multiple: false }).catch((e) => {
    toastStore.error(errorText(e));
    return null;
  });
  if (folder) await repoStore.open(folder);
}

export function WindowControls() {
  return (
    <div class="window-controls">
      <button type="button" class="wc-btn" aria-label="Minimizar" onClick={() => void appWindow.minimize().catch(() => undefined)}>
        <Minus size={14} />
      </button>
      <button type="button" class="wc-btn" aria-label="Maximizar" onClick={() => void appWindow.toggleMaximize().catch(() => undefined)}>
        <Square size={11} />
      </button>
      <button type="button" class="wc-btn close" aria-label="Cerrar" onClick={() => void appWindow.close().catch(() => undefined)}>
        <X size={15} />
      </button>
    </div>
  );
}

export function TopBar() {
  const repoChip = useRef<HTMLButtonElement>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const [reposOpen, setReposOpen] = useState(false);
  const [settingsAt, setSettingsAt] = useState<{ x: number; y: number } | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, () => setVersion(null));
  }, []);

  const key = repoStore.s.activePath.value;
  const state = repoStore.active();
  const changed = state?.changes.length ?? 0;

  const openSettings = () => {
    const r = settingsButton.current?.getBoundingClientRect();
    if (r) setSettingsAt({ x: r.right - 210, y: r.bottom + 4 });
  };
  const checkUpdates = async () => {
    setSettingsAt(null);
    await updaterStore.check(false);
    const { status, error } = updaterStore.get();
    if (status === 'upToDate') toastStore.success(t('updater.upToDate'));
    else if (status === 'error' && error) toastStore.error(error);
  };

  return (
    <header class="top-bar" {...dragRegion}>
      {isMac() ? <div class="mac-gap" {...dragRegion} /> : <img class="top-bar-icon" src={appIcon} alt="" draggable={false} />}
      <button
        ref={repoChip}
        type="button"
        class="chip wide"
        title={key ?? undefined}
        onClick={() => setReposOpen(true)}
      >
        <Box size={15} class="chip-icon" />
        <span class="chip-text">{key ? folderName(key) : t('content.bar.noRepo')}</span>
        {changed > 0 && <span class="chip-count">{changed}</span>}
        <ChevronDown size={14} class="chip-chevron" />
      </button>
      {key && <SyncChips />}
      {key && <UpdateFromDefaultChip />}
      <div class="spacer top-bar-spacer" {...dragRegion} />
      <div class="top-bar-actions">
        <PullRequestButton />
        <button
          ref={settingsButton}
          type="button"
          class="icon-btn"
          title={t('content.settings')}
          aria-label={t('content.settings')}
          onClick={openSettings}
        >
          <Settings size={16} />
        </button>
      </div>
      {!isMac() && <WindowControls />}
      <RepositoriesPopover open={reposOpen} anchor={repoChip.current} onClose={() => setReposOpen(false)} />
      {settingsAt && (
        <ContextMenu at={settingsAt} width={240} height={204} onClose={() => setSettingsAt(null)}>
          <MenuItem
            label={t('content.appearance')}
            icon={<Palette size={15} />}
            onSelect={() => {
              setSettingsAt(null);
              sheetStore.open({ kind: 'appearance' });
            }}
          />
          <MenuItem
            label={t('content.ai')}
            icon={<Sparkles size={15} />}
            onSelect={() => {
              setSettingsAt(null);
              sheetStore.open({ kind: 'aiSettings' });
            }}
          />
          <MenuItem label={t('updater.check')} icon={<RefreshCw size={15} />} onSelect={() => void checkUpdates()} />
          <MenuSeparator />
          <MenuItem label={`Tarnwick ${version !== null ? `v${version}` : ''}`} disabled onSelect={() => undefined} />
        </ContextMenu>
      )}
    </header>
  );
}

function RepositoriesPopover(props: { open: boolean; anchor: HTMLElement | null; onClose: () => void }) {
  const [search, setSearch] = useState('');
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; path: string } | null>(null);
  const openPaths = repoStore.s.openPaths.value;
  const active = repoStore.s.activePath.value;
  const needle = search.trim().toLowerCase();
  const shown = openPaths.filter((p) => p.toLowerCase().includes(needle));

  const remove = async (path: string) => {
    if (await confirmStore.confirm('removeRepository', { name: folderName(path) }, { destructive: false })) {
      repoStore.close(path);
    }
  };
  const trash = async (path: string) => {
    if (!(await confirmStore.confirm('trashRepository', { name: folderName(path) }))) return;
    try {
      await api.trashPath(path);
      repoStore.close(path);
      toastStore.success(t('toast.repoTrashed'));
    } catch (e) {
      toastStore.error(errorText(e));
    }
  };

  return (
    <Popover open={props.open} anchor={props.anchor} width={480} onClose={props.onClose}>
      <input
        class="popover-search"
        type="text"
        placeholder={t('content.repos.searchPlaceholder')}
        value={search}
        ref={(el) => el?.focus()}
        onInput={(e) => setSearch(e.currentTarget.value)}
      />
      <div class="popover-list">
        {shown.length === 0 && <p class="popover-empty">{t('detail.empty.title')}</p>}
        {shown.map((path) => (
          <div
            key={path}
            class={path === active ? 'popover-row selected' : 'popover-row'}
            role="button"
            tabIndex={0}
            onClick={() => {
              props.onClose();
              void repoStore.switchTo(path);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ at: { x: e.clientX, y: e.clientY }, path });
            }}
          >
            <span class="row-check">{path === active ? <Check size={14} /> : null}</span>
            <span class="row-text">
              <span class="row-title">{folderName(path)}</span>
              <span class="row-caption">{path}</span>
            </span>
            <button
              type="button"
              class="icon-btn row-action"
              title={t('content.repos.remove')}
              aria-label={t('content.repos.remove')}
              onClick={(e) => {
                e.stopPropagation();
                void remove(path);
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
          onClick={async () => {
            const folder = await openDialog({ directory: true, multiple: false }).catch(() => null);
            if (!folder) return;
            props.onClose();
            await repoStore.open(folder);
          }}
        >
          <FolderOpen size={14} />
          {t('content.repos.open')}
        </button>
      </div>
      {menu && (
        <ContextMenu at={menu.at} height={320} onClose={() => setMenu(null)}>
          <OpenWithMenu path={menu.path} onDone={() => setMenu(null)} />
          <MenuSeparator />
          <MenuItem
            label={t('content.repos.revealInFinder')}
            onSelect={() => {
              const path = menu.path;
              setMenu(null);
              void opener()
                .then((o) => o.revealItemInDir(path))
                .catch(() => undefined);
            }}
          />
          <MenuItem
            label={t('content.repos.copyPath')}
            onSelect={async () => {
              const path = menu.path;
              setMenu(null);
              if (await copyText(path)) toastStore.success(t('toast.pathCopied'));
            }}
          />
          <MenuItem
            label={t('content.repos.updateSubmodules')}
            onSelect={() => {
              const path = menu.path;
              setMenu(null);
              void repoStore.run(t('content.repos.updateSubmodules'), () => api.updateSubmodules(path), {
                repo: path,
                successMessage: t('toast.submodulesUpdated'),
              });
            }}
          />
          <MenuSeparator />
          <MenuItem
            label={t('content.repos.remove')}
            onSelect={() => {
              const path = menu.path;
              setMenu(null);
              void remove(path);
            }}
          />
          <MenuItem
            label={t('content.repos.trash')}
            destructive
            onSelect={() => {
              const path = menu.path;
              setMenu(null);
              void trash(path);
            }}
          />
        </ContextMenu>
      )}
    </Popover>
  );
}

// The window's title bar: icon, repository and branch chips with their popovers, the
// synchronisation chips, the action group and the window buttons. The bar, the macOS gap
// and the spacer drag the window.
import { useEffect, useRef, useState } from 'preact/hooks';
import { AppWindow, Archive, Box, ChevronDown, GitBranch, Settings, SlidersHorizontal } from 'lucide-preact';
import appIcon from '../assets/app-icon.png';
import { dragRegion } from '../api/framework';
import { t } from '../i18n';
import { folderName } from '../lib/paths';
import { sheetStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { repositoriesStore } from '../stores/repositories';
import { uiPrefsStore } from '../stores/uiPrefs';
import { ContextMenu } from '../components/ContextMenu';
import { OpenWithMenu } from '../components/OpenWithMenu';
import { BranchPopover } from './topbar/BranchPopover';
import { PullRequestButton } from './topbar/PullRequestButton';
import { RepositoriesPopover } from './topbar/RepositoriesPopover';
import { SettingsMenu } from './topbar/SettingsMenu';
import { SyncChips } from './topbar/SyncChips';
import { UpdateFromDefaultChip } from './topbar/UpdateFromDefault';
import { WindowControls } from './topbar/WindowControls';
import './topbar/topbar.css';

const isMac = () => typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

export const chooseAndOpenRepository = () => repositoriesStore.chooseAndOpen();

type Place = { x: number; y: number };
const under = (el: HTMLElement | null): Place | null => {
  const r = el?.getBoundingClientRect();
  return r ? { x: r.right - 210, y: r.bottom + 4 } : null;
};

export function TopBar() {
  const repoChip = useRef<HTMLButtonElement>(null);
  const branchChip = useRef<HTMLButtonElement>(null);
  const openWithChip = useRef<HTMLButtonElement>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const [reposOpen, setReposOpen] = useState(false);
  const [branchesOpen, setBranchesOpen] = useState(false);
  const [openWithAt, setOpenWithAt] = useState<Place | null>(null);
  const [settingsAt, setSettingsAt] = useState<Place | null>(null);
  const key = repoStore.s.activePath.value;
  const state = repoStore.active();
  const pick = uiPrefsStore.s.pick.value;
  const changed = state?.changes.length ?? 0;

  // Picking commits in the history opens the branch popover; clearing the pick closes it.
  const picking = pick !== null;
  useEffect(() => setBranchesOpen(picking), [picking]);
  const closeBranches = () => {
    setBranchesOpen(false);
    if (uiPrefsStore.s.pick.peek() !== null) uiPrefsStore.setPick(null);
  };

  return (
    <header class="top-bar" {...dragRegion}>
      {isMac() ? <div class="mac-gap" {...dragRegion} /> : <img class="top-bar-icon" src={appIcon} alt="" draggable={false} />}
      <button ref={repoChip} type="button" class="chip wide repo-chip" title={key ?? undefined} onClick={() => setReposOpen(true)}>
        <Box size={15} class="chip-icon" />
        <span class="chip-text">{key ? folderName(key) : t('content.bar.noRepo')}</span>
        {changed > 0 && <span class="chip-count">{changed}</span>}
        <ChevronDown size={14} class="chip-chevron" />
      </button>
      <span class="top-bar-sep">/</span>
      <button ref={branchChip} type="button" class="chip wide branch-chip" disabled={!key} onClick={() => setBranchesOpen(true)}>
        <GitBranch size={15} class="chip-icon accent" />
        <span class="chip-text">{state?.currentBranch ?? t('content.bar.noBranch')}</span>
        <ChevronDown size={14} class="chip-chevron" />
      </button>
      {key && <SyncChips />}
      {key && <UpdateFromDefaultChip />}
      <div class="spacer top-bar-spacer" {...dragRegion} />
      <div class="top-bar-actions">
        <PullRequestButton />
        <button
          ref={openWithChip}
          type="button"
          class="chip ghost"
          disabled={!key}
          title={t('content.tools.openWith')}
          aria-label={t('content.tools.openWith')}
          onClick={() => setOpenWithAt(under(openWithChip.current))}
        >
          <AppWindow size={14} />
          <span class="chip-text">{t('content.tools.openWith')}</span>
        </button>
        <button
          type="button"
          class="chip ghost"
          disabled={!key}
          title={t('content.stash')}
          aria-label={t('content.stash')}
          onClick={() => sheetStore.open({ kind: 'stash' })}
        >
          <Archive size={14} />
          <span class="chip-text">{t('content.stash')}</span>
        </button>
        <button
          type="button"
          class="icon-btn"
          disabled={!key}
          title={t('content.repositorySettings')}
          aria-label={t('content.repositorySettings')}
          onClick={() => sheetStore.open({ kind: 'repoSettings' })}
        >
          <SlidersHorizontal size={16} />
        </button>
        <button
          ref={settingsButton}
          type="button"
          class="icon-btn"
          title={t('content.settings')}
          aria-label={t('content.settings')}
          onClick={() => setSettingsAt(under(settingsButton.current))}
        >
          <Settings size={16} />
        </button>
      </div>
      {!isMac() && <WindowControls />}
      <RepositoriesPopover open={reposOpen} anchor={repoChip.current} onClose={() => setReposOpen(false)} />
      <BranchPopover open={branchesOpen} anchor={branchChip.current} onClose={closeBranches} />
      {openWithAt && key && (
        <ContextMenu at={openWithAt} width={240} height={240} onClose={() => setOpenWithAt(null)}>
          <OpenWithMenu path={key} onDone={() => setOpenWithAt(null)} />
        </ContextMenu>
      )}
      {settingsAt && <SettingsMenu at={settingsAt} onClose={() => setSettingsAt(null)} />}
    </header>
  );
}

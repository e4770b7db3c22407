// The application root: the window's layout, the start sequence and the listeners that live
// as long as the page.
import { effect } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { FolderOpen, Package } from 'lucide-preact';
import { t } from '../i18n';
import { operationLabel } from '../lib/format';
import { aiSettingsStore } from '../stores/aiSettings';
import { sheetStore } from '../stores/feedback';
import { externalToolsStore } from '../stores/externalTools';
import { autoFetchInterval, repoStore } from '../stores/repo';
import { uiPrefsStore } from '../stores/uiPrefs';
import { updaterStore } from '../stores/updater';
import { windowShellStore } from '../stores/windowShell';
import { ChangesView } from '../views/changes/ChangesView';
import { HistoryView } from '../views/history/HistoryView';
import { TagsView } from '../views/tags/TagsView';
import { WorktreesView } from '../views/worktrees/WorktreesView';
import { ConfirmDialog } from './ConfirmDialog';
import { SheetHost } from './Sheets';
import { SideRail } from './SideRail';
import { StatusBar } from './StatusBar';
import { ToastStack } from './Toasts';
import { chooseAndOpenRepository, TopBar } from './TopBar';
import { UpdateBanner } from './UpdateBanner';

// F5 and Ctrl/Meta with F, P or R: no reload, find or print inside the window.
export function isBlockedKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): boolean {
  if (e.key === 'F5') return true;
  return (e.ctrlKey || e.metaKey) && ['f', 'p', 'r'].includes(e.key.toLowerCase());
}

let started = false;

// Runs once per page load, none of the steps waiting for another.
export function startPage(): void {
  if (started) return;
  started = true;
  void windowShellStore.hasBackdrop().then((backdrop) => {
    if (backdrop) document.documentElement.classList.add('mica');
  });
  void aiSettingsStore.init().catch(() => undefined);
  void externalToolsStore.reload();
  void updaterStore.check(true);
  void repoStore.restoreSession();
}

function useShellListeners(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isBlockedKey(e)) e.preventDefault();
    };
    const onContextMenu = (e: MouseEvent) => e.preventDefault();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('contextmenu', onContextMenu);

    let unlistenFocus: (() => void) | null = null;
    let gone = false;
    windowShellStore.refreshOnFocus().then(
      (off) => {
        if (gone) off();
        else unlistenFocus = off;
      },
      () => undefined,
    );

    // The automatic fetch follows the active repository.
    let timer: ReturnType<typeof setInterval> | null = null;
    const stopFetch = effect(() => {
      const key = repoStore.s.activePath.value;
      if (timer !== null) clearInterval(timer);
      timer = null;
      if (!key) return;
      void repoStore.autoFetch();
      timer = setInterval(() => void repoStore.autoFetch(), autoFetchInterval);
    });

    // New conflicts open the conflict sheet unless another sheet is open.
    let lastConflicts = '';
    const stopConflicts = effect(() => {
      const key = repoStore.s.activePath.value;
      const state = key ? repoStore.s.repos.value[key] : undefined;
      const paths = (state?.conflicts ?? []).map((c) => c.path).sort();
      const signature = JSON.stringify([key, paths]);
      if (signature === lastConflicts) return;
      lastConflicts = signature;
      if (paths.length > 0 && sheetStore.s.sheet.peek() === null) sheetStore.open({ kind: 'conflicts' });
    });

    return () => {
      gone = true;
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('contextmenu', onContextMenu);
      unlistenFocus?.();
      stopFetch();
      stopConflicts();
      if (timer !== null) clearInterval(timer);
    };
  }, []);
}

function ConflictBanner() {
  const state = repoStore.active();
  const busy = repoStore.s.busy.value;
  if (!state) return null;
  const count = state.conflicts.length;
  const op = state.conflictOperation;
  if (count === 0 && (!op || op === 'conflict')) return null;
  return (
    <div class="conflict-banner" role="status">
      <span>{t('conflict.subtitle', { operation: operationLabel(op ?? ''), count })}</span>
      <span class="spacer" />
      <button type="button" class="btn small" disabled={busy} onClick={() => sheetStore.open({ kind: 'conflicts' })}>
        {t('conflict.title')}
      </button>
    </div>
  );
}

function EmptyState() {
  return (
    <div class="empty-state">
      <Package size={52} strokeWidth={1.4} />
      <p class="empty-title">{t('detail.empty.title')}</p>
      <button type="button" class="btn primary" onClick={() => void chooseAndOpenRepository()}>
        <FolderOpen size={15} />
        {t('detail.open')}
      </button>
    </div>
  );
}

function TabContent(props: { repo: string }) {
  const tab = uiPrefsStore.s.activeTab.value;
  const state = repoStore.s.repos.value[props.repo];
  if (!state) {
    const failure = repoStore.s.refreshErrors.value[props.repo];
    return (
      <div class="tab-content">
        {failure !== undefined ? <div class="view-error">{failure}</div> : <div class="view-empty">{t('common.loading')}</div>}
      </div>
    );
  }
  return (
    <div class="tab-content">
      {tab === 'changes' && <ChangesView repo={props.repo} state={state} />}
      {tab === 'history' && <HistoryView key={props.repo} repo={props.repo} state={state} />}
      {tab === 'worktrees' && <WorktreesView key={props.repo} repo={props.repo} state={state} />}
      {tab === 'tags' && <TagsView key={props.repo} repo={props.repo} />}
    </div>
  );
}

export function App() {
  useEffect(() => startPage(), []);
  useShellListeners();
  const active = repoStore.s.activePath.value;
  return (
    <div class="app-shell">
      <TopBar />
      <UpdateBanner />
      <ConflictBanner />
      {active ? (
        <div class="app-body">
          <SideRail />
          <TabContent repo={active} />
        </div>
      ) : (
        <EmptyState />
      )}
      <StatusBar />
      <SheetHost />
      <ConfirmDialog />
      <ToastStack />
    </div>
  );
}

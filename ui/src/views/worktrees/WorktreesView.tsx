// The linked worktrees of the active repository: one card each, with the field that creates
// a new one.
import './worktrees.css';
import { useEffect, useState } from 'preact/hooks';
import { Eraser, Folder, FolderPlus, RefreshCw } from 'lucide-preact';
import { t } from '../../i18n';
import type { RepoState } from '../../stores/repo';
import { makeWorktreesStore, type WorktreesStore } from '../../stores/worktrees';
import { BranchField } from './BranchField';
import { WorktreeCard } from './WorktreeCard';

export function WorktreesView(props: { repo: string; state: RepoState }) {
  const [store] = useState(() => makeWorktreesStore(props.repo));
  const { worktrees, workingTreeVersion } = props.state;
  useEffect(() => {
    void store.loadMetas();
    return () => store.stop();
  }, [store]);
  useEffect(() => {
    void store.readStatuses(worktrees);
  }, [store, worktrees, workingTreeVersion]);
  return (
    <div class="worktrees-view">
      <div class="wt-toolbar">
        <BranchField store={store} state={props.state} />
        <button type="button" class="btn primary wt-create" disabled={!store.plan.value.ok} onClick={() => void store.create()}>
          <FolderPlus size={15} />
          {t('worktree.new')}
        </button>
        <span class="spacer" />
        <button type="button" class="icon-btn wt-prune" title={t('worktree.prune.help')} onClick={() => void store.prune()}>
          <Eraser size={16} />
        </button>
        <button type="button" class="icon-btn wt-refresh" onClick={() => void store.refresh()}>
          <RefreshCw size={16} />
        </button>
      </div>
      <DestinationBar store={store} />
      <div class="divider" />
      <div class="wt-cards scroll-column">
        {worktrees.length === 0 && <p class="view-empty">{t('worktree.empty')}</p>}
        {worktrees.map((w) => (
          <WorktreeCard
            key={w.path}
            store={store}
            repo={props.repo}
            worktree={w}
            currentBranch={props.state.currentBranch}
          />
        ))}
      </div>
    </div>
  );
}

function DestinationBar(props: { store: WorktreesStore }) {
  const { store } = props;
  const typed = store.s.typed.value.trim();
  if (typed === '') return null;
  const plan = store.plan.value;
  return (
    <div class="wt-destbar">
      {plan.ok ? (
        <button type="button" class="btn small ghost wt-dest" title={t('worktree.dest.help')} onClick={() => void store.chooseFolder()}>
          <Folder size={14} />
          <span class="mono">{store.destination.value}</span>
        </button>
      ) : (
        <span class="wt-in-use">{t('worktree.branchInUse')}</span>
      )}
    </div>
  );
}

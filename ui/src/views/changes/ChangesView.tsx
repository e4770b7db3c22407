// The changes tab: the explorer, the stashed row and the commit box on the left; the diff of
// the selected file (with the inspector beside it when open) on the right.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { PanelRight } from 'lucide-preact';
import type { FileDiffDto } from '../../api/types';
import { t } from '../../i18n';
import { errorText } from '../../lib/errors';
import { operationLabel } from '../../lib/format';
import { changesStore } from '../../stores/changes';
import { toastStore } from '../../stores/feedback';
import { stagedCount, type RepoState } from '../../stores/repo';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { DiffPane } from '../../components/diff/DiffPane';
import { SplitPane } from '../../components/SplitPane';
import { useLatestRead } from '../../components/useLatestRead';
import { CommitBox } from './CommitBox';
import { Explorer } from './Explorer';
import { changeStatus, keepSelection, type ExplorerEntry, type Selection } from './explorerModel';
import { FileMenu } from './FileMenu';
import { Inspector } from './Inspector';
import { StashedRow } from './StashedRow';
import './changes.css';

const noDiff: FileDiffDto[] = [];

export function ChangesView(props: { repo: string; state: RepoState }) {
  const { repo, state } = props;
  const { changes } = state;
  const context = uiPrefsStore.s.diffContext.value;
  const inspectorOpen = uiPrefsStore.s.inspectorOpen.value;
  const [selection, setSelection] = useState<Selection | null>(null);
  const [commit, setCommit] = useState<{ oid: string; short: string } | null>(null);
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; entry: ExplorerEntry } | null>(null);

  const staged = stagedCount(changes);

  // Another repository starts with nothing selected; the first showing keeps a row the user
  // has already clicked.
  const shownRepo = useRef(repo);
  useEffect(() => {
    if (shownRepo.current === repo) return;
    shownRepo.current = repo;
    setSelection(null);
    setCommit(null);
  }, [repo]);
  useEffect(() => {
    const kept = keepSelection(selection, changes);
    if (kept !== selection) setSelection(kept);
  }, [changes, selection]);
  useEffect(() => setCommit(null), [selection?.path, selection?.staged]);

  // Looked up once per status and selection, not on every drawing (a status may hold 100,000 records).
  const present = useMemo(
    () => selection !== null && changes.some((c) => c.path === selection.path && c.isStaged === selection.staged),
    [changes, selection],
  );
  const selectedStatus = useMemo(() => (selection ? changeStatus(changes, selection.path) : null), [changes, selection?.path]);
  const load =
    selection === null
      ? null
      : commit === null && !present
        ? undefined
        : () => changesStore.fileDiff(repo, selection.path, selection.staged, context, commit?.oid ?? null);
  const diff = useLatestRead(
    load,
    [repo, selection?.path, selection?.staged, context, commit?.oid, commit === null ? state.workingTreeVersion : -1],
    noDiff,
    (e) => toastStore.error(errorText(e)),
  );

  const conflicted = state.conflicts.length;
  const emptyText =
    conflicted > 0
      ? t('conflict.subtitle', { operation: operationLabel(state.conflictOperation), count: conflicted })
      : t('changes.clean');

  const left = (
    <div class="changes-side">
      <Explorer
        key={repo}
        changes={changes}
        selected={selection}
        emptyText={emptyText}
        onSelect={(e) => setSelection({ path: e.path, staged: e.staged !== 'no' })}
        onStage={(paths) => void changesStore.stage(repo, paths)}
        onUnstage={(paths) => void changesStore.unstage(repo, paths)}
        onDiscard={(e) => void changesStore.discard(repo, e)}
        onOpen={(e) => void changesStore.openWithDefault(repo, e.path, e.status === 'deleted')}
        onStageAll={() => void changesStore.stageAll(repo)}
        onUnstageAll={() => void changesStore.unstageAll(repo, changes)}
        onDiscardAll={() => void changesStore.discardAll(repo, changes)}
        onContextMenu={(e, entry) => setMenu({ at: { x: e.clientX, y: e.clientY }, entry })}
      />
      <StashedRow stashes={state.stashes} branch={state.currentBranch} />
      <CommitBox activePath={repo} stagedCount={staged} />
    </div>
  );
  const pane = (
    <DiffPane
      files={diff.value}
      loading={diff.loading}
      title={selection ? (commit ? `${selection.path} @ ${commit.short}` : selection.path) : undefined}
      placeholder={selection ? undefined : t('changes.selectFile')}
      trailing={
        <>
          {commit && (
            <button type="button" class="chip ghost small" onClick={() => setCommit(null)}>
              {t('blame.backToWorkingCopy')}
            </button>
          )}
          <button
            type="button"
            class={inspectorOpen ? 'icon-btn on' : 'icon-btn'}
            title={t(inspectorOpen ? 'inspector.hide' : 'inspector.show')}
            aria-label={t(inspectorOpen ? 'inspector.hide' : 'inspector.show')}
            onClick={() => uiPrefsStore.setInspectorOpen(!inspectorOpen)}
          >
            <PanelRight size={15} />
          </button>
        </>
      }
    />
  );
  const right = inspectorOpen ? (
    <SplitPane
      storageKey="layout.split.inspector"
      defaultFraction={0.7}
      minLeft={360}
      minRight={280}
      left={pane}
      right={
        <Inspector
          repo={repo}
          selection={selection}
          status={selectedStatus}
          diff={diff.value}
          stagedCount={staged}
          onSelectFile={(path) => setSelection({ path, staged: true })}
          onShowChange={(oid) => setCommit({ oid, short: oid.slice(0, 7) })}
          onGoToHistory={(oid) => {
            uiPrefsStore.setPendingCommitOid(oid);
            uiPrefsStore.setActiveTab('history');
          }}
        />
      }
    />
  ) : (
    pane
  );
  return (
    <div class="changes-view">
      <SplitPane storageKey="layout.split.changes" defaultFraction={0.26} minLeft={260} minRight={520} left={left} right={right} />
      {menu && <FileMenu repo={repo} entry={menu.entry} at={menu.at} onClose={() => setMenu(null)} />}
    </div>
  );
}

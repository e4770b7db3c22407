// The changed files of the working tree as a folder tree or a flat list, with the bulk
// buttons and the staged/unstaged legend. Mounted anew per repository, so collapsed folders
// are forgotten on a switch.
import { useMemo, useState } from 'preact/hooks';
import type { StatusEntryDto } from '../../api/types';
import { t } from '../../i18n';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { useSliced } from '../../components/useSliced';
import { VirtualList } from '../../components/VirtualList';
import { entriesUnder, explorerModelSteps, modelRows, rowKey, type ExplorerEntry, type ExplorerModel, type Selection, type TreeNode } from './explorerModel';
import { FileRow, FolderRow, type FileRowActions } from './ExplorerRows';

const noCounts = { staged: 0, unstaged: 0 };

export function Explorer(
  props: FileRowActions & {
    changes: readonly StatusEntryDto[];
    selected: Selection | null;
    emptyText: string;
    onStageAll: () => void;
    onUnstageAll: () => void;
    onDiscardAll: () => void;
  },
) {
  const tree = uiPrefsStore.s.changesTree.value;
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  // A large status is built a slice per frame; the list it replaces (or none, the first
  // time) stays until it is done.
  const model = useSliced<ExplorerModel>((previous) => explorerModelSteps(props.changes, tree, previous), [props.changes, tree]);
  const rows = useMemo(() => (model ? modelRows(model, collapsed) : []), [model, collapsed]);
  const counts = model?.counts ?? noCounts;
  const shownAsTree = model?.asTree ?? tree;
  const toggle = (path: string) => {
    const next = new Set(collapsed);
    if (!next.delete(path)) next.add(path);
    setCollapsed(next);
  };
  // The paths are gathered only when a folder's button is pressed.
  const folderActions = (node: TreeNode & { kind: 'folder' }) => {
    const state = model?.tree?.folders.get(node.path);
    const below = (keep: (e: ExplorerEntry) => boolean) => entriesUnder(node).filter(keep).map((e) => e.path);
    return {
      canStage: state?.stage ?? false,
      canUnstage: state?.unstage ?? false,
      onStage: () => props.onStage(below((e) => e.staged !== 'yes')),
      onUnstage: () => props.onUnstage(below((e) => e.staged !== 'no')),
    };
  };
  return (
    <div class="explorer">
      <div class="ex-header">
        <span class="ex-title">{t('explorer.title')}</span>
        <span class="ex-count">{model?.entries.length}</span>
        <span class="spacer" />
        <div class="seg-switch">
          <button type="button" class={tree ? 'seg on' : 'seg'} aria-pressed={tree} onClick={() => uiPrefsStore.setChangesTree(true)}>
            {t('explorer.tree')}
          </button>
          <button type="button" class={tree ? 'seg' : 'seg on'} aria-pressed={!tree} onClick={() => uiPrefsStore.setChangesTree(false)}>
            {t('explorer.flat')}
          </button>
        </div>
      </div>
      <div class="ex-bulk">
        <button type="button" class="btn small accent" disabled={counts.unstaged === 0} onClick={props.onStageAll}>
          {t('commit.stageAll')}
        </button>
        <button type="button" class="btn small ghost" disabled={counts.staged === 0} onClick={props.onUnstageAll}>
          {t('commit.unstageAll')}
        </button>
        <button
          type="button"
          class="btn small destructive ex-discard-all"
          title={t('changes.discardAll.help')}
          disabled={counts.unstaged === 0}
          onClick={props.onDiscardAll}
        >
          {t('changes.discardAll')}
        </button>
      </div>
      {!model ? (
        <div class="ex-list" aria-busy="true" />
      ) : model.entries.length === 0 ? (
        <div class="ex-list ex-empty">{props.emptyText}</div>
      ) : (
        <VirtualList
          class="ex-list"
          items={rows}
          rowHeight={27}
          overscan={8}
          rowKey={rowKey}
          row={(r) =>
            r.node.kind === 'folder' ? (
              <FolderRow
                name={r.node.name}
                depth={r.depth}
                expanded={!collapsed.has(r.node.path)}
                {...folderActions(r.node)}
                onToggle={() => toggle((r.node as { path: string }).path)}
              />
            ) : (
              <FileRow entry={r.node.entry} depth={r.depth} flat={!shownAsTree} selected={props.selected?.path === r.node.entry.path} actions={props} />
            )
          }
        />
      )}
      <div class="ex-legend">
        <span class="ex-dot yes static" />
        {t('explorer.legend.staged')}
        <span class="ex-dot no static" />
        {t('explorer.legend.unstaged')}
        <span class="spacer" />
        <span class="mono">
          {counts.staged} · {counts.unstaged}
        </span>
      </div>
    </div>
  );
}

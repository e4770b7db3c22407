// The explorer's two row kinds: a folder that collapses, and a changed file with its staged
// dot, status letter, name and actions.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { ChevronDown, ChevronRight, Folder, Minus, Plus, Undo2 } from 'lucide-preact';
import { t } from '../../i18n';
import type { ExplorerEntry } from './explorerModel';

// The action buttons show while a row is pointed at, holds the focus or is selected (the
// style sheet says so); their icons are drawn only then, which keeps the rows of a long list
// cheap to draw as it scrolls. The buttons themselves are always there.
function useActionIcons(always = false) {
  const [pointed, setPointed] = useState(false);
  const [focused, setFocused] = useState(false);
  const handlers = {
    onMouseEnter: () => setPointed(true),
    onMouseLeave: () => setPointed(false),
    onFocusIn: () => setFocused(true),
    onFocusOut: (e: FocusEvent) => {
      const to = e.relatedTarget as Node | null;
      if (!to || !(e.currentTarget as Node).contains(to)) setFocused(false);
    },
  };
  return { drawn: always || pointed || focused, handlers };
}

// A folder: its button collapses or expands it; its actions stage or unstage every file below.
export function FolderRow(props: {
  name: string;
  depth: number;
  expanded: boolean;
  canStage: boolean;
  canUnstage: boolean;
  onToggle: () => void;
  onStage: () => void;
  onUnstage: () => void;
}) {
  const icons = useActionIcons();
  return (
    <div class="ex-folder-row" {...icons.handlers}>
      <button
        type="button"
        class="ex-folder"
        aria-expanded={props.expanded}
        style={{ paddingLeft: `${6 + 14 * props.depth}px` }}
        onClick={props.onToggle}
      >
        {props.expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <Folder size={14} class="ex-folder-icon" />
        <span class="ex-folder-name">{props.name}</span>
      </button>
      <span class="ex-actions">
        {props.canStage && (
          <button type="button" class="icon-btn" title={t('changes.stage')} aria-label={t('changes.stage')} onClick={props.onStage}>
            {icons.drawn && <Plus size={13} />}
          </button>
        )}
        {props.canUnstage && (
          <button type="button" class="icon-btn" title={t('changes.unstage')} aria-label={t('changes.unstage')} onClick={props.onUnstage}>
            {icons.drawn && <Minus size={13} />}
          </button>
        )}
      </span>
    </div>
  );
}

const letters: Record<string, string> = { modified: 'M', added: 'A', deleted: 'D', renamed: 'R' };
const known = new Set(['modified', 'added', 'deleted', 'renamed']);

export interface FileRowActions {
  onSelect: (entry: ExplorerEntry) => void;
  onStage: (paths: string[]) => void;
  onUnstage: (paths: string[]) => void;
  onDiscard: (entry: ExplorerEntry) => void;
  onOpen: (entry: ExplorerEntry) => void;
  onContextMenu: (event: MouseEvent, entry: ExplorerEntry) => void;
}

export function FileRow(props: { entry: ExplorerEntry; depth: number; selected: boolean; flat: boolean; actions: FileRowActions }) {
  const { entry, actions } = props;
  const status = known.has(entry.status) ? entry.status : 'other';
  const act = (run: () => void) => (e: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    run();
  };
  const icons = useActionIcons(props.selected);
  return (
    <div
      {...icons.handlers}
      class={props.selected ? 'ex-row selected' : 'ex-row'}
      style={{ paddingLeft: `${10 + 14 * props.depth}px` }}
      title={entry.path}
      onClick={() => actions.onSelect(entry)}
      onDblClick={() => actions.onOpen(entry)}
      onContextMenu={(e) => {
        e.preventDefault();
        actions.onContextMenu(e, entry);
      }}
    >
      <button
        type="button"
        class={`ex-dot ${entry.staged}`}
        title={t(entry.staged === 'yes' ? 'changes.unstage' : 'changes.stage')}
        aria-label={t(entry.staged === 'yes' ? 'changes.unstage' : 'changes.stage')}
        onClick={act(() => (entry.staged === 'yes' ? actions.onUnstage([entry.path]) : actions.onStage([entry.path])))}
      />
      <span class={`ex-status st-${status}`} title={t(`explorer.status.${status}`)}>
        {letters[entry.status] ?? '?'}
      </span>
      <span class="ex-name">{entry.name}</span>
      {props.flat && entry.dir !== '' && <span class="ex-dir">{entry.dir}</span>}
      <span class="ex-actions">
        {entry.staged !== 'yes' && (
          <button type="button" class="icon-btn" title={t('changes.stage')} aria-label={t('changes.stage')} onClick={act(() => actions.onStage([entry.path]))}>
            {icons.drawn && <Plus size={13} />}
          </button>
        )}
        {entry.staged !== 'no' && (
          <button type="button" class="icon-btn" title={t('changes.unstage')} aria-label={t('changes.unstage')} onClick={act(() => actions.onUnstage([entry.path]))}>
            {icons.drawn && <Minus size={13} />}
          </button>
        )}
        <button type="button" class="icon-btn" title={t('changes.discard')} aria-label={t('changes.discard')} onClick={act(() => actions.onDiscard(entry))}>
          {icons.drawn && <Undo2 size={13} />}
        </button>
      </span>
    </div>
  );
}

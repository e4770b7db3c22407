// One branch of the branch popover: current mark, worktree or branch mark, name, favourite
// star and badge; a drop target for picked commits.
import { useState } from 'preact/hooks';
import { Check, FolderGit2, GitBranch, Star } from 'lucide-preact';
import type { BranchInfo, WorktreeInfo } from '../../api/types';
import { t } from '../../i18n';
import { folderName } from '../../lib/paths';
import { pressOnKeys } from '../../components/pressKeys';

export function BranchRow(props: {
  branch: BranchInfo;
  current: boolean;
  holder: WorktreeInfo | null;
  favourite: boolean;
  dragging: boolean;
  onChoose: () => void;
  onToggleFavourite: () => void;
  onMenu: (e: MouseEvent) => void;
}) {
  const { branch, holder } = props;
  const [over, setOver] = useState(false);
  const droppable = props.dragging && !props.current;
  const cls = ['popover-row', 'branch-row', props.current ? 'selected' : '', over ? 'drop-target' : ''].filter(Boolean).join(' ');
  return (
    <div
      class={cls}
      role="button"
      tabIndex={0}
      onClick={props.onChoose}
      onKeyDown={pressOnKeys(props.onChoose)}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(e);
      }}
      onDragOver={(e) => {
        if (!droppable) return;
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        setOver(false);
        if (!droppable) return;
        e.preventDefault();
        props.onChoose();
      }}
    >
      <span class="row-check">{props.current ? <Check size={14} /> : null}</span>
      {holder ? (
        <span class="branch-mark" title={t('content.branches.inWorktree.help', { path: holder.path })}>
          <FolderGit2 size={14} />
        </span>
      ) : (
        <span class="branch-mark">
          <GitBranch size={14} />
        </span>
      )}
      <span class="row-text">
        <span class="row-title">{branch.name}</span>
      </span>
      <button
        type="button"
        class={props.favourite ? 'icon-btn branch-star on' : 'icon-btn branch-star'}
        title={t(props.favourite ? 'content.branches.unfavorite' : 'content.branches.favorite')}
        aria-label={t(props.favourite ? 'content.branches.unfavorite' : 'content.branches.favorite')}
        onClick={(e) => {
          e.stopPropagation();
          props.onToggleFavourite();
        }}
      >
        <Star size={13} fill={props.favourite ? 'currentColor' : 'none'} />
      </button>
      {props.current ? (
        <span class="row-badge">{t('content.branches.current')}</span>
      ) : (
        holder && <span class="row-badge muted">{folderName(holder.path)}</span>
      )}
    </div>
  );
}

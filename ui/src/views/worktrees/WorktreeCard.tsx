// One worktree: its name, branch, changes and distance to the upstream, its task and notes,
// and the buttons and menu of what it allows.
import { useEffect, useRef, useState } from 'preact/hooks';
import { AppWindow, ExternalLink, Folder, GitBranch, Pencil, Sparkles, Trash2 } from 'lucide-preact';
import type { WorktreeInfo } from '../../api/types';
import { t } from '../../i18n';
import { folderName } from '../../lib/paths';
import { syncText, worktreeAvailability } from '../../lib/worktrees';
import type { WorktreesStore } from '../../stores/worktrees';
import { reasonText, WorktreeMenu } from './WorktreeMenu';

export function WorktreeCard(props: {
  store: WorktreesStore;
  repo: string;
  worktree: WorktreeInfo;
  currentBranch: string | null;
}) {
  const { store, worktree: w } = props;
  const metas = store.s.metas.value;
  const meta = metas?.[w.path];
  const status = store.s.statuses.value[w.path] ?? null;
  const can = worktreeAvailability(w, props.currentBranch, status, props.repo);
  const sync = syncText(status);
  const [task, setTask] = useState(meta?.task ?? '');
  const [notes, setNotes] = useState(meta?.notes ?? '');
  // The fields as they stand, kept as they are typed: a field is often left before the page
  // has drawn its last keys, and a save must carry them.
  const typed = useRef({ task, notes });
  const [touched, setTouched] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  useEffect(() => {
    if (touched) return;
    typed.current = { task: meta?.task ?? '', notes: meta?.notes ?? '' };
    setTask(typed.current.task);
    setNotes(typed.current.notes);
  }, [meta?.task, meta?.notes]);
  const save = () => void store.saveMeta(w.path, typed.current.task, typed.current.notes);
  const edit =
    (field: 'task' | 'notes', set: (v: string) => void) =>
    (e: { currentTarget: HTMLInputElement | HTMLTextAreaElement }) => {
      setTouched(true);
      typed.current = { ...typed.current, [field]: e.currentTarget.value };
      set(e.currentTarget.value);
    };
  return (
    <div class="wt-card" data-path={w.path}>
      <div class="wt-head">
        <Folder size={16} />
        <span class="wt-name">{folderName(w.path)}</span>
        {w.isMain && <span class="badge">{t('worktree.main')}</span>}
        <span class="spacer" />
        {w.branch !== null ? (
          <span class="wt-meta">
            <GitBranch size={14} />
            {w.branch}
          </span>
        ) : (
          <span class="wt-detached">{t('worktree.detached')}</span>
        )}
        {status !== null && status.changedFiles > 0 && (
          <span class="wt-changes" title={t('worktree.status.changes.help')}>
            <Pencil size={13} />
            {status.changedFiles}
          </span>
        )}
        {sync !== null && (
          <span class="wt-sync mono" title={t('worktree.status.sync.help')}>
            {sync}
          </span>
        )}
        <button
          type="button"
          class="icon-btn wt-open"
          title={can.open ? reasonText(can.open, can.dirty) : t('worktree.openInTarnwick')}
          aria-disabled={can.open ? 'true' : undefined}
          onClick={() => {
            if (!can.open) void store.open(w);
          }}
        >
          <ExternalLink size={15} />
        </button>
        <button
          type="button"
          class="icon-btn wt-open-with"
          title={t('worktree.open.help')}
          onClick={(e) => setMenu({ x: e.clientX, y: e.clientY })}
        >
          <AppWindow size={15} />
        </button>
        <button
          type="button"
          class="icon-btn wt-remove"
          title={can.trash ? reasonText(can.trash, can.dirty) : t('worktree.remove.help')}
          aria-disabled={can.trash ? 'true' : undefined}
          onClick={() => {
            if (!can.trash) void store.remove(w);
          }}
        >
          <Trash2 size={15} />
        </button>
      </div>
      <div class="wt-path mono" title={w.path}>
        {w.path}
      </div>
      <label class="wt-task">
        <Sparkles size={14} />
        <input
          type="text"
          spellcheck={true}
          placeholder={t('worktree.task.placeholder')}
          disabled={metas === null}
          value={task}
          onInput={edit('task', setTask)}
          onBlur={save}
        />
      </label>
      <textarea
        class="wt-notes"
        placeholder={t('worktree.notes.placeholder')}
        disabled={metas === null}
        value={notes}
        onInput={edit('notes', setNotes)}
        onBlur={save}
      />
      {menu && (
        <WorktreeMenu
          at={menu}
          store={store}
          worktree={w}
          can={can}
          target={props.currentBranch ?? ''}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}

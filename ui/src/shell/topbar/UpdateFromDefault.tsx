// The chip that brings the default branch's latest changes into the current branch, by
// merge or by rebase.
import { useRef, useState } from 'preact/hooks';
import { ChevronDown, GitMerge } from 'lucide-preact';
import { t } from '../../i18n';
import { repoStore } from '../../stores/repo';
import { syncStore, updateTarget } from '../../stores/sync';
import { ContextMenu, MenuItem } from '../../components/ContextMenu';

export function UpdateFromDefaultChip() {
  const state = repoStore.active();
  const busy = repoStore.s.busy.value;
  const chip = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const target = updateTarget(state);
  if (!target) return null;
  const choose = (mode: 'merge' | 'rebase') => {
    setAt(null);
    void syncStore.updateFrom(mode);
  };
  return (
    <>
      <button
        ref={chip}
        type="button"
        class="chip ghost update-from"
        disabled={busy}
        title={t('content.bar.updateFrom.help', { branch: target.ref })}
        onClick={() => {
          const r = chip.current?.getBoundingClientRect();
          if (r) setAt({ x: r.left, y: r.bottom + 4 });
        }}
      >
        <GitMerge size={14} />
        <span class="chip-text">{target.defaultName}</span>
        <ChevronDown size={14} class="chip-chevron" />
      </button>
      {at && (
        <ContextMenu at={at} width={320} height={100} onClose={() => setAt(null)}>
          <MenuItem label={t('update.merge', { branch: target.ref })} onSelect={() => choose('merge')} />
          <MenuItem label={t('update.rebase', { branch: target.ref })} onSelect={() => choose('rebase')} />
        </ContextMenu>
      )}
    </>
  );
}

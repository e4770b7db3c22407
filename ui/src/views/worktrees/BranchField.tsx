// The branch field of a new worktree, with the free branches that match what is typed.
import { GitBranch } from 'lucide-preact';
import { t } from '../../i18n';
import { branchSuggestions, freeBranches } from '../../lib/worktrees';
import type { RepoState } from '../../stores/repo';
import type { WorktreesStore } from '../../stores/worktrees';

export function BranchField(props: { store: WorktreesStore; state: RepoState }) {
  const { store, state } = props;
  const typed = store.s.typed.value;
  const open = store.s.comboOpen.value;
  const shown = open ? branchSuggestions(freeBranches(state.branches, state.worktrees), typed) : [];
  return (
    <div class="wt-combo">
      <input
        class="wt-new"
        type="text"
        spellcheck={false}
        placeholder={t('worktree.new_branch.placeholder')}
        value={typed}
        onFocus={() => store.setComboOpen(true)}
        onBlur={() => store.setComboOpen(false)}
        onInput={(e) => store.type(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void store.create();
          } else if (e.key === 'Escape' && open) {
            e.stopPropagation();
            store.setComboOpen(false);
          }
        }}
      />
      {shown.length > 0 && (
        <div class="wt-combo-list" title={t('worktree.pickBranch.help')}>
          {shown.map((name) => (
            <button
              key={name}
              type="button"
              class="wt-combo-item"
              onMouseDown={(e) => {
                e.preventDefault();
                store.pickBranch(name);
              }}
            >
              <GitBranch size={14} />
              <span>{name}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// The linked worktrees of the active repository.
import type { RepoState } from '../../stores/repo';

export function WorktreesView(props: { state: RepoState }) {
  return (
    <div class="view-list simple-list">
      {props.state.worktrees.map((w) => (
        <div class="row" key={w.path}>
          <span class="mono">{w.path}</span>
          <span class="spacer" />
          <span>{w.branch ?? w.head ?? ''}</span>
        </div>
      ))}
    </div>
  );
}

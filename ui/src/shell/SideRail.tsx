// The vertical tab list of the four views, expandable to show their names.
import { Clock, FileDiff, FolderGit2, PanelLeftClose, PanelLeftOpen, Tag } from 'lucide-preact';
import { t } from '../i18n';
import { uiPrefsStore, type DetailTab } from '../stores/uiPrefs';

const tabs: { id: DetailTab; label: string; Icon: typeof Clock }[] = [
  { id: 'changes', label: 'detail.tab.changes', Icon: FileDiff },
  { id: 'history', label: 'detail.tab.history', Icon: Clock },
  { id: 'worktrees', label: 'detail.tab.worktrees', Icon: FolderGit2 },
  { id: 'tags', label: 'detail.tab.tags', Icon: Tag },
];

export function SideRail() {
  const active = uiPrefsStore.s.activeTab.value;
  const expanded = uiPrefsStore.s.railExpanded.value;
  const toggle = t(expanded ? 'detail.rail.collapse' : 'detail.rail.expand');
  return (
    <nav class={expanded ? 'side-rail expanded' : 'side-rail'} role="tablist" aria-orientation="vertical">
      {tabs.map(({ id, label, Icon }) => (
        <button
          key={id}
          type="button"
          role="tab"
          aria-selected={active === id}
          class={active === id ? 'side-rail-item active' : 'side-rail-item'}
          title={expanded ? undefined : t(label)}
          aria-label={t(label)}
          data-tab={id}
          onClick={() => uiPrefsStore.setActiveTab(id)}
        >
          <Icon size={18} />
          {expanded && <span class="side-rail-label">{t(label)}</span>}
        </button>
      ))}
      <button
        type="button"
        class="side-rail-item side-rail-toggle"
        title={toggle}
        aria-label={toggle}
        onClick={() => uiPrefsStore.setRailExpanded(!expanded)}
      >
        {expanded ? <PanelLeftClose size={18} /> : <PanelLeftOpen size={18} />}
      </button>
    </nav>
  );
}

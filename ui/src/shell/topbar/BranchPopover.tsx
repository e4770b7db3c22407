// The branches of the active repository: switch, create, favourites, the row menu, and the
// target of picked commits.
import { useState } from 'preact/hooks';
import { t } from '../../i18n';
import { shownBranches, worktreeHoldingBranch } from '../../lib/branches';
import { branchStore } from '../../stores/branches';
import { repoStore } from '../../stores/repo';
import { settingsStore } from '../../stores/settings';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { Popover } from '../../components/Popover';
import { SearchField } from '../../components/SearchField';
import { BranchMenu } from './BranchMenu';
import { BranchRow } from './BranchRow';

const noFavourites: string[] = [];

export function BranchPopover(props: { open: boolean; anchor: HTMLElement | null; onClose: () => void }) {
  const [search, setSearch] = useState('');
  const [newName, setNewName] = useState('');
  const [menu, setMenu] = useState<{ at: { x: number; y: number }; name: string } | null>(null);
  const key = repoStore.s.activePath.value;
  const state = repoStore.active();
  const pick = uiPrefsStore.s.pick.value;
  const favourites = (key ? settingsStore.s.favoriteBranches.value[key] : undefined) ?? noFavourites;
  if (!key || !state) return null;
  const close = () => {
    setMenu(null);
    props.onClose();
  };
  const shown = shownBranches(state.branches, search, favourites);
  const choose = (name: string) => {
    if (pick) {
      if (name === state.currentBranch) return;
      const oids = pick.oids;
      close();
      void branchStore.cherryPickOnto(name, oids);
      return;
    }
    close();
    void branchStore.switchTo(name);
  };
  const create = () => {
    if (!branchStore.canCreate(newName)) return;
    const name = newName.trim();
    setNewName('');
    close();
    void branchStore.create(name);
  };
  const holderOf = (name: string) => worktreeHoldingBranch(state.worktrees, name, key);
  const menuBranch = menu ? state.branches.find((b) => b.name === menu.name) : undefined;
  return (
    <Popover open={props.open} anchor={props.anchor} width={480} onClose={close}>
      <SearchField value={search} placeholder={t('content.branches.searchPlaceholder')} onInput={setSearch} />
      {pick && <p class="popover-section">{t('content.branches.pickHint', { count: pick.oids.length })}</p>}
      <div class="popover-list">
        {shown.length === 0 && <p class="popover-empty">{t('content.bar.noBranch')}</p>}
        {shown.map((b) => (
          <BranchRow
            key={b.name}
            branch={b}
            current={b.name === state.currentBranch}
            holder={holderOf(b.name)}
            favourite={favourites.includes(b.name)}
            dragging={pick?.drag ?? false}
            onChoose={() => choose(b.name)}
            onToggleFavourite={() => settingsStore.toggleFavoriteBranch(key, b.name)}
            onMenu={(e) => setMenu({ at: { x: e.clientX, y: e.clientY }, name: b.name })}
          />
        ))}
      </div>
      {!pick && (
        <div class="popover-footer">
          <input
            type="text"
            class="branch-new"
            placeholder={t('content.branches.newPlaceholder')}
            value={newName}
            onInput={(e) => setNewName(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') create();
            }}
          />
          <button type="button" class="btn small primary" disabled={!branchStore.canCreate(newName)} onClick={create}>
            {t('common.create')}
          </button>
        </div>
      )}
      {menu && menuBranch && (
        <BranchMenu
          name={menu.name}
          current={menu.name === state.currentBranch}
          heldElsewhere={holderOf(menu.name) !== null}
          hasRemote={menuBranch.hasRemote}
          at={menu.at}
          onClose={() => setMenu(null)}
          onClosePopover={close}
        />
      )}
    </Popover>
  );
}

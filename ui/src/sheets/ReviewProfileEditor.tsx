// The review profiles: the user's own (kept in local storage, the built-ins until the
// first edit) and the repository's (files shared with the team).
import { useState } from 'preact/hooks';
import { t } from '../i18n';
import { builtinReviewProfiles, newProfileId, profileSlug, type ReviewProfile } from '../lib/review';
import { repoStore } from '../stores/repo';
import { repoProfileStore } from '../stores/repoProfiles';
import { defaultProfilesDir, reviewProfileStore } from '../stores/reviewProfiles';

type Tab = 'mine' | 'repo';

export function ReviewProfileEditor() {
  const repo = repoStore.s.activePath.value;
  const repoProfiles = repoStore.active()?.reviewProfiles ?? [];
  const [tab, setTab] = useState<Tab>('mine');
  const [repoSelected, setRepoSelected] = useState<string | null>(repoProfiles[0]?.id ?? null);
  return (
    <div class="profile-editor">
      <div class="segmented small profile-tabs">
        <button type="button" class={tab === 'mine' ? 'on' : ''} onClick={() => setTab('mine')}>
          {t('review.profiles.mine')}
        </button>
        <button type="button" class={tab === 'repo' ? 'on' : ''} onClick={() => setTab('repo')}>
          {t('review.profiles.repoTab')}
          {repoProfiles.length > 0 ? ` ${repoProfiles.length}` : ''}
        </button>
      </div>
      {tab === 'mine' ? (
        <MyProfiles
          repo={repo}
          onPromoted={(id) => {
            setRepoSelected(id);
            setTab('repo');
          }}
        />
      ) : repo === null ? (
        <p class="sheet-hint">{t('review.profiles.noRepo')}</p>
      ) : (
        <RepoProfiles repo={repo} profiles={repoProfiles} selected={repoSelected} onSelect={setRepoSelected} />
      )}
    </div>
  );
}

function MyProfiles(props: { repo: string | null; onPromoted: (id: string) => void }) {
  const stored = reviewProfileStore.s.profiles.value;
  const list = stored ?? builtinReviewProfiles(t);
  const [selectedId, setSelectedId] = useState(list[0]?.id ?? 'general');
  const selected = list.find((p) => p.id === selectedId) ?? list[0];
  const change = (fields: Partial<ReviewProfile>) =>
    reviewProfileStore.setProfiles(list.map((p) => (p.id === selected.id ? { ...p, ...fields } : p)));
  const add = () => {
    const profile = { id: newProfileId(Date.now()), name: t('review.profiles.new'), instructions: '' };
    reviewProfileStore.setProfiles([...list, profile]);
    setSelectedId(profile.id);
  };
  const remove = () => {
    const rest = list.filter((p) => p.id !== selected.id);
    reviewProfileStore.setProfiles(rest);
    setSelectedId(rest[0].id);
  };
  const promote = async () => {
    if (!props.repo || !selected) return;
    const id = profileSlug(selected.name);
    if (await repoProfileStore.save(props.repo, id, selected.name, selected.instructions, t('review.profiles.promote'))) {
      props.onPromoted(id);
    }
  };
  return (
    <div class="profile-pane mine">
      <p class="sheet-hint">{t('review.profiles.hint')}</p>
      <label class="field">
        <span class="field-label">{t('review.profile')}</span>
        <div class="field-row">
          <select class="profile-list" value={selected?.id} onChange={(e) => setSelectedId(e.currentTarget.value)}>
            {list.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
          <button type="button" class="btn small profile-new" onClick={add}>
            {t('review.profiles.new')}
          </button>
          <button type="button" class="btn small destructive profile-delete" disabled={list.length <= 1} onClick={remove}>
            {t('review.profiles.delete')}
          </button>
        </div>
      </label>
      {selected && <ProfileFields shown={selected} onChange={change} />}
      <div class="field-row">
        <button
          type="button"
          class="btn small profile-reset"
          disabled={stored === null}
          onClick={() => {
            reviewProfileStore.reset();
            setSelectedId('general');
          }}
        >
          {t('review.profiles.reset')}
        </button>
        <span class="spacer" />
        <button
          type="button"
          class="btn small profile-promote"
          disabled={props.repo === null}
          title={props.repo ?? t('review.profiles.noRepo')}
          onClick={() => void promote()}
        >
          {t('review.profiles.promote')}
        </button>
      </div>
    </div>
  );
}

function RepoProfiles(props: {
  repo: string;
  profiles: ReviewProfile[];
  selected: string | null;
  onSelect: (id: string | null) => void;
}) {
  const dirSetting = reviewProfileStore.s.profilesDir.value;
  const dirShown = dirSetting.trim() === '' ? defaultProfilesDir : dirSetting.trim();
  const [dirText, setDirText] = useState(dirSetting);
  const [edit, setEdit] = useState<{ name: string; instructions: string } | null>(null);
  const selected = props.profiles.find((p) => p.id === props.selected) ?? null;
  const shown = edit ?? selected ?? { name: '', instructions: '' };
  const select = (id: string | null) => {
    props.onSelect(id);
    setEdit(null);
  };
  const save = async () => {
    if (!edit) return;
    const id = selected?.id ?? profileSlug(edit.name);
    if (await repoProfileStore.save(props.repo, id, edit.name, edit.instructions, t('review.profiles.save'))) {
      props.onSelect(id);
      setEdit(null);
    }
  };
  const remove = async () => {
    if (!selected) return;
    if (await repoProfileStore.remove(props.repo, selected.id)) select(null);
  };
  return (
    <div class="profile-pane repo">
      <p class="sheet-hint">{t('review.profiles.repoHint', { dir: dirShown })}</p>
      <label class="field">
        <span class="field-label">{t('review.profiles.dir')}</span>
        <input
          class="mono profile-dir"
          placeholder={defaultProfilesDir}
          value={dirText}
          onInput={(e) => setDirText(e.currentTarget.value)}
          onBlur={() => repoProfileStore.setFolder(dirText)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') repoProfileStore.setFolder(dirText);
          }}
        />
        <span class="sheet-hint">{t('review.profiles.dir.help')}</span>
      </label>
      <label class="field">
        <span class="field-label">{t('review.profile')}</span>
        <div class="field-row">
          <select
            class="profile-list"
            value={selected?.id ?? ''}
            onChange={(e) => select(e.currentTarget.value === '' ? null : e.currentTarget.value)}
          >
            {!selected && <option value="">{t('review.profiles.new')}</option>}
            {props.profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
          <button
            type="button"
            class="btn small profile-new"
            onClick={() => {
              props.onSelect(null);
              setEdit({ name: '', instructions: '' });
            }}
          >
            {t('review.profiles.new')}
          </button>
          <button type="button" class="btn small destructive profile-delete" disabled={!selected} onClick={() => void remove()}>
            {t('review.profiles.delete')}
          </button>
        </div>
      </label>
      <ProfileFields
        shown={shown}
        file={selected ? `${dirShown}/${selected.id}.md` : undefined}
        onChange={(fields) => setEdit({ ...shown, ...fields })}
      />
      <div class="field-row">
        <span class="spacer" />
        <button
          type="button"
          class="btn primary profile-save"
          disabled={!edit || edit.name.trim() === ''}
          onClick={() => void save()}
        >
          {t('review.profiles.save')}
        </button>
      </div>
    </div>
  );
}

// The name and the instructions of one profile; `file` is the line under the name.
function ProfileFields(props: {
  shown: { name: string; instructions: string };
  file?: string;
  onChange: (fields: { name?: string; instructions?: string }) => void;
}) {
  return (
    <>
      <label class="field">
        <span class="field-label">{t('review.profiles.name')}</span>
        <input class="profile-name" value={props.shown.name} onInput={(e) => props.onChange({ name: e.currentTarget.value })} />
        {props.file !== undefined && <span class="sheet-hint mono profile-file">{props.file}</span>}
      </label>
      <label class="field">
        <span class="field-label">{t('review.profiles.instructions')}</span>
        <textarea
          class="profile-instructions"
          rows={8}
          spellcheck
          value={props.shown.instructions}
          onInput={(e) => props.onChange({ instructions: e.currentTarget.value })}
        />
      </label>
    </>
  );
}

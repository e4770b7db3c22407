// The repository's stashes, on this branch or all, with the selected one's files and diffs,
// and saving, applying and dropping them.
import './StashSheet.css';
import { useEffect, useState } from 'preact/hooks';
import { Archive, GitBranch } from 'lucide-preact';
import { FileListDiffOf } from '../components/diff/FileListDiffOf';
import { SheetFrame } from '../components/SheetFrame';
import { t } from '../i18n';
import { stashBranch, stashTitle } from '../lib/paths';
import { sheetStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { makeStashStore } from '../stores/stashes';
import type { SheetProps } from './registry';

export function StashSheet(props: SheetProps<'stash'>) {
  const repo = repoStore.s.activePath.value;
  return (
    <SheetFrame title={t('stash.title')} width={props.width} onClose={() => sheetStore.close()}>
      {repo !== null && <StashBody key={repo} repo={repo} />}
    </SheetFrame>
  );
}

function StashBody(props: { repo: string }) {
  const [store] = useState(() => makeStashStore(props.repo));
  useEffect(() => store.start(), [store]);
  const showAll = store.s.showAll.value;
  const shown = store.shown.value;
  const selected = store.s.selected.value;
  const branch = store.currentBranch.value;
  const none = selected === null;
  return (
    <>
      <div class="stash-toolbar">
        <span class="field-label">{t('stash.show')}</span>
        <div class="segmented small">
          <button type="button" class={showAll ? '' : 'on'} onClick={() => store.setShowAll(false)}>
            {t('stash.thisBranch')}
          </button>
          <button type="button" class={showAll ? 'on' : ''} onClick={() => store.setShowAll(true)}>
            {t('stash.all')}
          </button>
        </div>
        {branch !== null && (
          <span class="badge stash-branch" title={t('content.bar.currentBranch')}>
            <GitBranch size={12} />
            {branch}
          </span>
        )}
      </div>
      {shown.length === 0 ? (
        <div class="stash-empty">
          <Archive size={28} />
          <p class="empty-title">{t(showAll ? 'stash.empty.all' : 'stash.empty.branch')}</p>
          <p class="sheet-hint">{t(showAll ? 'stash.empty.all.description' : 'stash.empty.branch.description')}</p>
        </div>
      ) : (
        <div class="stash-body">
          <div class="stash-list">
            {shown.map((s) => (
              <button
                key={s.index}
                type="button"
                class={s.index === selected ? 'stash-row selected' : 'stash-row'}
                data-index={s.index}
                onClick={() => store.select(s.index)}
              >
                <span class="stash-title">{stashTitle(s.message, t('stash.fallback', { index: s.index }))}</span>
                <span class="stash-sub">
                  {t('stash.subtitle', {
                    branch: stashBranch(s.message) ?? t('stash.unknownBranch'),
                    ref: `stash@{${s.index}}`,
                  })}
                </span>
              </button>
            ))}
          </div>
          <FileListDiffOf source={store} emptyPlaceholder={t('stash.selectPlaceholder')} />
        </div>
      )}
      <div class="sheet-actions spread">
        <button type="button" class="btn" onClick={() => sheetStore.close()}>
          {t('common.close')}
        </button>
        <span class="spacer" />
        <button type="button" class="btn stash-save" disabled={!store.canSave.value} onClick={() => void store.save()}>
          {t('stash.save')}
        </button>
        <button type="button" class="btn stash-apply-keep" disabled={none} onClick={() => void store.apply()}>
          {t('stash.applyKeep')}
        </button>
        <button type="button" class="btn primary stash-pop" disabled={none} onClick={() => void store.pop()}>
          {t('stash.apply')}
        </button>
        <button type="button" class="btn destructive stash-drop" disabled={none} onClick={() => void store.drop()}>
          {t('common.delete')}
        </button>
      </div>
    </>
  );
}

// The active repository's remote, author and ignore settings, edited in three tabs and saved
// together.
import './RepoSettingsSheet.css';
import { useEffect, useState } from 'preact/hooks';
import { SheetFrame } from '../components/SheetFrame';
import { t } from '../i18n';
import { sheetStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { makeRepoSettingsForm, type RepoSettingsTab } from '../stores/repoSettings';
import type { SheetProps } from './registry';

const tabs: [RepoSettingsTab, string][] = [
  ['remote', 'repoSettings.tab.remote'],
  ['config', 'repoSettings.tab.config'],
  ['ignored', 'repoSettings.tab.ignored'],
];

export function RepoSettingsSheet(props: SheetProps<'repoSettings'>) {
  const repo = repoStore.s.activePath.value;
  const close = () => sheetStore.close();
  return (
    <SheetFrame title={props.title} width={props.width} onClose={close}>
      {repo !== null && <RepoSettingsForm key={repo} repo={repo} />}
    </SheetFrame>
  );
}

function RepoSettingsForm(props: { repo: string }) {
  const [form] = useState(() => makeRepoSettingsForm(props.repo));
  useEffect(() => void form.load(), [form]);
  const tab = form.s.tab.value;
  const values = form.s.form.value;
  const field = (key: keyof typeof values, label: string, cls: string) => (
    <label class="field">
      <span class="field-label">{t(label)}</span>
      <input
        class={cls}
        type="text"
        spellcheck={false}
        value={values[key]}
        onInput={(e) => form.edit(key, e.currentTarget.value)}
      />
    </label>
  );
  return (
    <>
      <div class="segmented repo-settings-tabs">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" data-tab={id} class={tab === id ? 'on' : ''} onClick={() => form.setTab(id)}>
            {t(label)}
          </button>
        ))}
      </div>
      {tab === 'remote' && (
        <section class="repo-settings-panel">
          <h3 class="field-label">{t('repoSettings.remote.section')}</h3>
          {field('remoteName', 'repoSettings.remote.name', 'repo-settings-remote-name')}
          {field('remoteUrl', 'repoSettings.remote.url', 'repo-settings-remote-url')}
        </section>
      )}
      {tab === 'config' && (
        <section class="repo-settings-panel">
          <h3 class="field-label">{t('repoSettings.config.section')}</h3>
          {field('authorName', 'repoSettings.config.authorName', 'repo-settings-author-name')}
          {field('authorEmail', 'repoSettings.config.authorEmail', 'repo-settings-author-email')}
          <p class="sheet-hint">{t('repoSettings.config.footer')}</p>
        </section>
      )}
      {tab === 'ignored' && (
        <textarea
          class="repo-settings-gitignore mono"
          spellcheck={false}
          aria-label={t('repoSettings.tab.ignored')}
          value={values.gitignore}
          onInput={(e) => form.edit('gitignore', e.currentTarget.value)}
        />
      )}
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={() => sheetStore.close()}>
          {t('common.cancel')}
        </button>
        <button type="button" class="btn primary" disabled={!form.canSave.value} onClick={() => void form.save()}>
          {t('common.save')}
        </button>
      </div>
    </>
  );
}

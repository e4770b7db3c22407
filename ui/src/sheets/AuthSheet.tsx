// Credentials for a remote that refused the last network operation: an HTTPS login stored
// through git's credential helper, or the way to load an SSH key; then the operation again.
import { useState } from 'preact/hooks';
import { t } from '../i18n';
import { isSshRemote } from '../lib/remotes';
import { sheetStore } from '../stores/feedback';
import { syncStore } from '../stores/sync';
import { SheetFrame } from '../components/SheetFrame';
import { focusOnMount } from '../components/focusOnMount';
import type { SheetProps } from './registry';

export function AuthSheet(props: SheetProps<'auth'>) {
  const { remoteName, remoteUrl, retry } = props.sheet.payload;
  const ssh = isSshRemote(remoteUrl);
  const [user, setUser] = useState('');
  const [secret, setSecret] = useState('');
  const [saving, setSaving] = useState(false);
  const close = () => sheetStore.close();
  const again = () => {
    close();
    retry();
  };
  const save = async () => {
    if (user.trim() === '' || secret === '' || saving) return;
    setSaving(true);
    const stored = await syncStore.storeCredentials(remoteName, user, secret);
    setSaving(false);
    if (stored) again();
  };
  return (
    <SheetFrame
      title={t('content.auth.title')}
      subtitle={t(ssh ? 'content.auth.subtitle.ssh' : 'content.auth.subtitle.https')}
      width={props.width}
      onClose={close}
    >
      {ssh ? (
        <>
          <p class="sheet-hint">{t('content.auth.ssh.addKey')}</p>
          <pre class="code-box selectable">{t('content.auth.ssh.command')}</pre>
          <p class="sheet-hint">{t('content.auth.ssh.privacy')}</p>
          <div class="sheet-actions">
            <button type="button" class="btn" onClick={close}>
              {t('common.cancel')}
            </button>
            <button type="button" class="btn primary" onClick={again}>
              {t('content.auth.retry')}
            </button>
          </div>
        </>
      ) : (
        <form
          class="sheet-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <label class="field">
            <span class="field-label">{t('content.auth.username')}</span>
            <input
              ref={focusOnMount}
              type="text"
              class="auth-user"
              autocomplete="username"
              placeholder={t('content.auth.username.placeholder')}
              value={user}
              onInput={(e) => setUser(e.currentTarget.value)}
            />
          </label>
          <label class="field">
            <span class="field-label">{t('content.auth.secret')}</span>
            <input
              type="password"
              class="auth-secret"
              autocomplete="current-password"
              placeholder={t('content.auth.secret.placeholder')}
              value={secret}
              onInput={(e) => setSecret(e.currentTarget.value)}
            />
          </label>
          <p class="sheet-hint">{t('content.auth.tokenHint')}</p>
          <div class="sheet-actions">
            <button type="button" class="btn" onClick={close}>
              {t('common.cancel')}
            </button>
            <button type="submit" class="btn primary" disabled={user.trim() === '' || secret === '' || saving}>
              {t('content.auth.saveAndRetry')}
            </button>
          </div>
        </form>
      )}
    </SheetFrame>
  );
}

// The banner under the top bar that offers a newer release and follows its install.
import { X } from 'lucide-preact';
import { t } from '../i18n';
import { releaseNoteLines, updaterStore } from '../stores/updater';

export function UpdateBanner() {
  const { info, dismissed, status, progress, error } = updaterStore.s;
  const current = info.value;
  if (!current || dismissed.value) return null;
  if (status.value === 'installing') {
    const text = t('updater.downloading', { version: current.version });
    const p = progress.value;
    const determinate = p !== null && p.total !== null && p.total !== 0;
    return (
      <div class="update-banner" role="status">
        <span>{text}</span>
        {determinate ? (
          <progress class="update-progress" aria-label={text} value={p.downloaded} max={p.total!} />
        ) : (
          <progress class="update-progress" aria-label={text} />
        )}
      </div>
    );
  }
  if (status.value === 'error') {
    return (
      <div class="update-banner error" role="alert">
        <span>{t('updater.failed', { error: error.value ?? '' })}</span>
        <span class="spacer" />
        <button type="button" class="icon-btn" aria-label={t('common.close')} onClick={() => updaterStore.dismiss()}>
          <X size={14} />
        </button>
      </div>
    );
  }
  if (status.value === 'available') {
    const lines = releaseNoteLines(current.notes);
    return (
      <div class="update-banner" role="status">
        <div class="update-text">
          <span>{t('updater.available', { version: current.version })}</span>
          {lines.length > 0 && (
            <details class="update-notes">
              <summary>{t('updater.whatsNew')}</summary>
              <ul>
                {lines.map((line, i) => (
                  <li key={i}>{line}</li>
                ))}
              </ul>
            </details>
          )}
        </div>
        <span class="spacer" />
        <button type="button" class="btn primary" onClick={() => void updaterStore.install()}>
          {t('updater.installNow')}
        </button>
        <button type="button" class="btn" onClick={() => updaterStore.dismiss()}>
          {t('updater.later')}
        </button>
      </div>
    );
  }
  return null;
}

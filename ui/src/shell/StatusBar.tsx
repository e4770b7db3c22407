// The bar under the views: branch, repository, change counts, AI provider and last sync.
import { useEffect, useState } from 'preact/hooks';
import { GitBranch, Sparkles } from 'lucide-preact';
import { currentLanguage, t } from '../i18n';
import { relativeTime } from '../lib/format';
import { aiSettingsStore, presetDisplayName } from '../stores/aiSettings';
import { repoStore, stagedCount } from '../stores/repo';

export const statusClockMs = 30_000;

export function StatusBar() {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), statusClockMs);
    return () => clearInterval(timer);
  }, []);
  const key = repoStore.s.activePath.value;
  const state = repoStore.active();
  if (!key || !state) return null;
  const staged = stagedCount(state.changes);
  const unstaged = state.changes.length - staged;
  const fetchedAt = repoStore.s.lastFetchAt.value[key];
  // A provider is named only while the back end holds one; else every AI task would refuse.
  const ai = aiSettingsStore.s.activePreset.value;
  return (
    <footer class="status-bar">
      <span class="sb-item strong">
        <GitBranch size={13} class="sb-branch" />
        {state.currentBranch ?? t('content.bar.noBranch')}
      </span>
      <span class="sb-item mono sb-path" title={key}>
        {key}
      </span>
      <span class="sb-item">{t('status.counts', { staged, unstaged })}</span>
      <span class="spacer" />
      <span class={ai === null ? 'sb-item sb-ai-off' : 'sb-item'}>
        <Sparkles size={13} class="sb-ai" />
        {ai === null ? t('status.aiNotConfigured') : presetDisplayName(ai)}
      </span>
      <span class="sb-item">
        {fetchedAt !== undefined
          ? t('status.syncedAgo', { ago: relativeTime(fetchedAt, Math.max(now, fetchedAt), currentLanguage()) })
          : t('status.neverSynced')}
      </span>
    </footer>
  );
}

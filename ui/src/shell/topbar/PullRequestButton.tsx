// Opens the pull-request (or merge-request) creation page of the current branch; a secondary
// click offers an AI-written description.
import { useState } from 'preact/hooks';
import { GitPullRequest, Sparkles } from 'lucide-preact';
import { t } from '../../i18n';
import { repoStore } from '../../stores/repo';
import { pullRequestTarget, syncStore } from '../../stores/sync';
import { ContextMenu, MenuItem } from '../../components/ContextMenu';

export function PullRequestButton() {
  const state = repoStore.active();
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const target = pullRequestTarget(state);
  if (!target) return null;
  const { service, address } = target;
  const label = t(service === 'GitLab' ? 'content.bar.createMergeRequest' : 'content.bar.createPullRequest');
  return (
    <>
      <button
        type="button"
        class="chip ghost pull-request"
        disabled={address === null}
        title={
          address === null
            ? t('content.bar.switchBranchToCreate')
            : `${t('content.bar.openCreationIn', { provider: service })} · ${t('content.bar.prRightClick')}`
        }
        onClick={() => address && syncStore.openAddress(address)}
        onContextMenu={(e) => {
          e.preventDefault();
          if (address) setAt({ x: e.clientX, y: e.clientY });
        }}
      >
        <GitPullRequest size={14} />
        <span class="chip-text">{label}</span>
      </button>
      {at && address && (
        <ContextMenu at={at} width={280} height={50} onClose={() => setAt(null)}>
          <MenuItem
            label={t('content.bar.prDescription')}
            icon={<Sparkles size={15} />}
            onSelect={() => {
              setAt(null);
              syncStore.describePullRequest(address, service);
            }}
          />
        </ContextMenu>
      )}
    </>
  );
}

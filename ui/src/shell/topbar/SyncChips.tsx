// The synchronisation chips of the top bar: fetch, pull, push or publish, the suggested one
// in the accent colour.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { ArrowDownToLine, ArrowUpToLine, GitMerge, LoaderCircle, RefreshCw, TriangleAlert } from 'lucide-preact';
import { currentLanguage, t } from '../../i18n';
import { relativeTime } from '../../lib/format';
import type { SyncAction } from '../../lib/sync';
import { repoStore } from '../../stores/repo';
import { suggestion, syncStore } from '../../stores/sync';
import { ForcePushMenu } from './ForcePushMenu';

function Chip(props: {
  accent: boolean;
  enabled: boolean;
  spinning: boolean;
  icon: ComponentChildren;
  label: string;
  count?: string;
  tooltip: string;
  name: string;
  onClick: () => void;
  onContextMenu?: (e: MouseEvent) => void;
}) {
  return (
    <button
      type="button"
      class={`chip ${props.accent ? 'accent' : 'ghost'} sync-${props.name}`}
      disabled={!props.enabled}
      title={props.tooltip}
      onClick={props.onClick}
      onContextMenu={props.onContextMenu}
    >
      {props.spinning ? <LoaderCircle size={14} class="spin-slow" /> : props.icon}
      <span class="chip-text">{props.label}</span>
      {props.count !== undefined && <span class="chip-count">{props.count}</span>}
    </button>
  );
}

export function SyncChips() {
  const key = repoStore.s.activePath.value;
  const state = repoStore.active();
  const busy = repoStore.s.busy.value;
  const rewritten = repoStore.s.rewritten.value;
  const fetchedAt = key ? repoStore.s.lastFetchAt.value[key] : undefined;
  const running = syncStore.s.running.value;
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const { action, text } = suggestion(key, state, rewritten);
  if (action === 'none') {
    return (
      <button type="button" class="chip ghost sync-none" disabled title={text}>
        <TriangleAlert size={14} />
        <span class="chip-text">{text}</span>
      </button>
    );
  }
  const status = state?.syncStatus ?? null;
  const ahead = status?.ahead ?? 0;
  const behind = status?.behind ?? 0;
  const upstream = status?.hasUpstream ?? false;
  const enabled = key !== null && !busy;
  const diverged = ahead > 0 && behind > 0;
  const spin = (a: SyncAction) => running === a;
  const start = (a: SyncAction) => void syncStore.start(a);
  const fetchTip = fetchedAt
    ? `${t('content.bar.fetch.help')} · ${t('status.syncedAgo', { ago: relativeTime(fetchedAt, Math.max(Date.now(), fetchedAt), currentLanguage()) })}`
    : t('content.bar.fetch.help');
  const pullAction: SyncAction = diverged ? 'pullMerge' : 'pull';
  return (
    <>
      <Chip
        name="fetch"
        accent={action === 'fetch'}
        enabled={enabled}
        spinning={spin('fetch')}
        icon={<RefreshCw size={14} />}
        label={t('content.bar.fetch')}
        tooltip={fetchTip}
        onClick={() => start('fetch')}
      />
      <Chip
        name="pull"
        accent={action === 'pull' || action === 'pullMerge'}
        enabled={enabled && upstream && behind > 0}
        spinning={spin('pull') || spin('pullMerge')}
        icon={diverged ? <GitMerge size={14} /> : <ArrowDownToLine size={14} />}
        label={t('content.bar.pull')}
        count={behind > 0 ? `↓${behind}` : undefined}
        tooltip={t(spin('pullMerge') ? 'net.merging' : diverged ? 'content.bar.pullMerge.help' : 'content.bar.pull.help')}
        onClick={() => start(pullAction)}
      />
      {upstream && (
        <Chip
          name="push"
          accent={action === 'push' || action === 'forcePush'}
          enabled={enabled && ahead > 0 && !(diverged && action !== 'forcePush')}
          spinning={spin('push') || spin('forcePush')}
          icon={<ArrowUpToLine size={14} />}
          label={t(action === 'forcePush' ? 'content.bar.forcePush' : 'content.bar.push')}
          count={ahead > 0 ? `↑${ahead}` : undefined}
          tooltip={t(diverged && action !== 'forcePush' ? 'content.bar.pullFirst' : 'content.bar.sync.help')}
          onClick={() => (action === 'forcePush' ? void syncStore.forcePush() : start('push'))}
          onContextMenu={(e) => {
            e.preventDefault();
            if ((state?.remotes.length ?? 0) > 0 && state?.currentBranch) setMenuAt({ x: e.clientX, y: e.clientY });
          }}
        />
      )}
      {(!status || !upstream) && (
        <Chip
          name="publish"
          accent={action === 'publish'}
          enabled={enabled && !!state?.currentBranch}
          spinning={spin('publish')}
          icon={<ArrowUpToLine size={14} />}
          label={t('content.bar.publish')}
          tooltip={t('content.bar.publish.help')}
          onClick={() => start('publish')}
        />
      )}
      {menuAt && <ForcePushMenu at={menuAt} onClose={() => setMenuAt(null)} />}
    </>
  );
}

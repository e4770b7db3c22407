// The blame of one file: the lines read at the current version or before a commit, grouped
// into blocks of one commit with their age, and the commit actions of a block.
import { computed } from '@preact/signals';
import { api } from '../api';
import type { BlameReply } from '../api/types';
import { t } from '../i18n';
import { blameItems, blameLineLimit, blockAges, groupBlame } from '../lib/blame';
import { errorText } from '../lib/errors';
import { commitUrl, hostingServiceName } from '../lib/hosting';
import { latestRequest } from '../lib/latest';
import { opener } from '../opener';
import { toolDeps, type ToolDeps } from './deps';
import { copyText } from './helpers';
import { createStore } from './store';

export interface BlameBefore {
  spec: string;
  short: string;
}

const noLines: BlameReply = { commits: [], lineCommits: [], lines: [] };

export function makeBlameStore(repo: string, deps: ToolDeps = {}) {
  const { repos, toasts, sheets } = toolDeps(deps);
  const store = createStore({
    path: null as string | null,
    before: null as BlameBefore | null,
    blame: null as BlameReply | null,
    error: null as string | null,
    expanded: null as string | null,
  });
  const blocks = computed(() => groupBlame(store.s.blame.value ?? noLines));
  const ages = computed(() => blockAges(blocks.value));
  const items = computed(() => blameItems(blocks.value, ages.value, store.s.expanded.value));
  // Whether the answer reaches the back end's limit, past which lines are not blamed.
  const cut = computed(() => (store.s.blame.value?.lines.length ?? 0) >= blameLineLimit);
  const firstRemote = computed(() => repos.s.repos.value[repo]?.remotes[0]?.url ?? null);
  const hosting = computed(() => (firstRemote.value === null ? null : hostingServiceName(firstRemote.value)));
  const request = latestRequest();

  // The back end's git of a blame no longer shown ends, so a long history does not keep it
  // busy for nobody.
  function stopReading(): void {
    void api.stopBlame(repo).catch(() => undefined);
  }

  async function read(): Promise<void> {
    stopReading();
    const latest = request.next();
    const path = store.s.path.peek();
    const before = store.s.before.peek();
    store.set({ expanded: null, blame: null, error: null });
    if (path === null) return;
    try {
      const blame = before ? await api.blameAt(repo, path, before.spec) : await api.blame(repo, path);
      if (latest()) store.set({ blame });
    } catch (e) {
      if (latest()) store.set({ error: errorText(e) });
    }
  }

  return Object.assign(store, {
    items,
    cut,
    hosting,

    // Shows a file; the same path again changes nothing.
    show(path: string) {
      if (path === store.s.path.peek()) return;
      store.set({ path, before: null });
      void read();
    },
    stop() {
      request.cancel();
      stopReading();
    },
    toggle(oid: string) {
      if (oid === '') return;
      store.set({ expanded: store.s.expanded.peek() === oid ? null : oid });
    },
    blameBefore(oid: string, shortOid: string) {
      store.set({ before: { spec: `${oid}^`, short: shortOid } });
      void read();
    },
    backToCurrent() {
      store.set({ before: null });
      void read();
    },
    async copyHash(oid: string): Promise<void> {
      await copyText(oid);
      toasts.success(t('blame.copied'));
    },
    explain(oid: string, shortOid: string) {
      sheets.open({
        kind: 'output',
        payload: {
          title: `${t('blame.explain')} · ${shortOid}`,
          text: '',
          run: (onChunk) => api.explainDiffStream(repo, oid, onChunk),
        },
      });
    },
    openOnHost(oid: string) {
      const url = firstRemote.peek();
      const address = url === null ? null : commitUrl(url, oid);
      if (address === null) return;
      void opener()
        .then((o) => o.openUrl(address))
        .catch(() => undefined);
    },
  });
}

export type BlameStore = ReturnType<typeof makeBlameStore>;

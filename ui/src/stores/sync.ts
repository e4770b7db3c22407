// The network operations of the synchronisation chips, the update from the default branch
// and the hosting-service pages, each with its retry offers.
import { api } from '../api';
import { t } from '../i18n';
import { classifyGitError, errorText } from '../lib/errors';
import { hostingServiceName, pullRequestUrl } from '../lib/hosting';
import { syncAction, updateFromDefault, type SyncAction, type UpdateTarget } from '../lib/sync';
import { opener } from '../opener';
import { confirmStore, sheetStore, toastStore } from './feedback';
import { repoStore, type RepoState, type RetryOffer } from './repo';
import { createStore } from './store';

type NetworkAction = Exclude<SyncAction, 'none' | 'forcePush'>;

const runningText: Record<NetworkAction, string> = {
  fetch: 'net.fetching',
  push: 'net.pushing',
  publish: 'net.pushing',
  pull: 'net.pulling',
  pullMerge: 'net.merging',
};
const successText: Record<NetworkAction, string> = {
  fetch: 'toast.fetchDone',
  push: 'toast.pushDone',
  publish: 'toast.pushDone',
  pull: 'toast.pullDone',
  pullMerge: 'toast.pullDone',
};

const firstRemote = (state: RepoState) => ({ name: state.remotes[0]?.name ?? 'origin', url: state.remotes[0]?.url ?? '' });

// The suggested synchronisation of the active repository.
export function suggestion(key: string | null, state: RepoState | null, rewritten: Record<string, string>) {
  const detached = state !== null && state.currentBranch === null;
  const mark = key ? rewritten[key] : undefined;
  return syncAction((state?.remotes.length ?? 0) > 0, state?.syncStatus ?? null, detached, mark !== undefined && mark === state?.currentBranch);
}

export function updateTarget(state: RepoState | null): UpdateTarget | null {
  if (!state) return null;
  return updateFromDefault(state.currentBranch, state.defaultBranch, state.branches, state.remotes.map((r) => r.name));
}

// The pull-request page of the active branch on the first remote's service, if any.
export function pullRequestTarget(state: RepoState | null) {
  const url = state ? firstRemote(state).url : '';
  const service = hostingServiceName(url);
  if (!state || !service) return null;
  return { service, address: pullRequestUrl(url, state.currentBranch ?? '', state.defaultBranch) };
}

export function makeSyncStore() {
  const store = createStore<{ running: SyncAction | null }>({ running: null });

  const commandOf = (action: NetworkAction, repo: string, remote: string, branch: string) => {
    switch (action) {
      case 'fetch':
        return () => api.fetch(repo, remote);
      case 'push':
      case 'publish':
        return () => api.push(repo, remote, branch, false);
      case 'pull':
        return () => api.pull(repo, remote, branch);
      case 'pullMerge':
        return () => api.pullMerge(repo, remote, branch);
      default: {
        const never: never = action;
        return never;
      }
    }
  };

  const stashAround = (repo: string, steps: () => Promise<unknown>) => async () => {
    await api.stashSave(repo, '');
    await steps();
    await api.stashPop(repo, 0);
  };

  async function marked(action: SyncAction, run: () => Promise<boolean>) {
    store.set({ running: action });
    try {
      return await run();
    } finally {
      if (store.s.running.peek() === action) store.set({ running: null });
    }
  }

  function start(action: SyncAction): Promise<boolean> {
    const repo = repoStore.s.activePath.peek();
    const state = repo ? repoStore.s.repos.peek()[repo] : undefined;
    if (!repo || !state) return Promise.resolve(false);
    if (suggestion(repo, state, repoStore.s.rewritten.peek()).action === 'none') return Promise.resolve(false);
    if (action === 'none') return Promise.resolve(false);
    if (action === 'forcePush') return forcePush();
    const remote = firstRemote(state);
    const branch = state.currentBranch ?? '';
    const command = commandOf(action, repo, remote.name, branch);
    const offer = (text: string): RetryOffer | null => {
      const cls = classifyGitError(text);
      if (cls === 'auth') {
        return {
          retryLabel: 'common.retry',
          retry: () => sheetStore.openAuth({ remoteName: remote.name, remoteUrl: remote.url, retry: () => void start(action) }),
        };
      }
      if (cls === 'wouldOverwrite' && (action === 'pull' || action === 'pullMerge')) {
        return {
          retryLabel: 'net.stashAndContinue',
          retry: () =>
            void repoStore.run(t(runningText[action]), stashAround(repo, command), { repo, successMessage: t(successText[action]) }),
        };
      }
      if (cls === 'nonFastForward' && (action === 'push' || action === 'publish')) {
        return {
          retryLabel: 'common.pull',
          retry: () =>
            void repoStore.run(t('net.merging'), () => api.pullMerge(repo, remote.name, branch), { repo, successMessage: t('toast.pullDone') }),
        };
      }
      return null;
    };
    return marked(action, () =>
      repoStore.run(
        t(runningText[action]),
        async () => {
          await command();
          repoStore.markFetched(repo);
        },
        { repo, successMessage: t(successText[action]), contextualRetry: offer },
      ),
    );
  }

  async function forcePush(): Promise<boolean> {
    const repo = repoStore.s.activePath.peek();
    const state = repo ? repoStore.s.repos.peek()[repo] : undefined;
    if (!repo || !state || !state.currentBranch) return false;
    const branch = state.currentBranch;
    const remote = firstRemote(state).name;
    if (!(await confirmStore.confirm('forcePush', { branch, remote }))) return false;
    return marked('forcePush', () =>
      repoStore.run(t('net.pushing'), () => api.push(repo, remote, branch, true), { repo, successMessage: t('toast.pushDone') }),
    );
  }

  function updateFrom(mode: 'merge' | 'rebase'): Promise<boolean> {
    const repo = repoStore.s.activePath.peek();
    const state = repo ? repoStore.s.repos.peek()[repo] : undefined;
    const target = updateTarget(state ?? null);
    if (!repo || !state || !target) return Promise.resolve(false);
    const steps = async () => {
      if (target.needsFetch && target.remote !== null) await api.fetch(repo, target.remote);
      await (mode === 'merge' ? api.mergeBranch(repo, target.ref) : api.rebaseOnto(repo, target.ref));
    };
    const texts = { running: t('update.running', { branch: target.defaultName }), success: t('toast.updatedFrom', { branch: target.defaultName }) };
    const offer = (text: string): RetryOffer | null => {
      const cls = classifyGitError(text);
      if (cls === 'auth' && target.remote !== null) {
        const remoteName = target.remote;
        return {
          retryLabel: 'common.retry',
          retry: () =>
            sheetStore.openAuth({
              remoteName,
              remoteUrl: state.remotes.find((r) => r.name === remoteName)?.url ?? '',
              retry: () => void updateFrom(mode),
            }),
        };
      }
      if (cls === 'wouldOverwrite') {
        return {
          retryLabel: 'net.stashAndContinue',
          retry: () => void repoStore.run(texts.running, stashAround(repo, steps), { repo, successMessage: texts.success }),
        };
      }
      return null;
    };
    return repoStore.run(texts.running, steps, { repo, successMessage: texts.success, contextualRetry: offer });
  }

  function openAddress(address: string) {
    void opener()
      .then((o) => o.openUrl(address))
      .catch(() => undefined);
  }

  function describePullRequest(address: string, service: string) {
    const repo = repoStore.s.activePath.peek();
    if (!repo) return;
    sheetStore.open({
      kind: 'output',
      payload: {
        title: t('content.bar.prDescription.title'),
        text: '',
        run: (onChunk) => api.prDescription(repo, onChunk),
        extra: { label: t('content.bar.openCreationIn', { provider: service }), onClick: () => openAddress(address) },
      },
    });
  }

  // Stores the login for an HTTPS remote; the caller retries the failed operation after.
  async function storeCredentials(remote: string, username: string, password: string): Promise<boolean> {
    const repo = repoStore.s.activePath.peek();
    if (!repo) return false;
    try {
      await api.storeRemoteCredentials(repo, remote, username.trim(), password);
      return true;
    } catch (e) {
      toastStore.error(errorText(e));
      return false;
    }
  }

  return Object.assign(store, { storeCredentials, start, forcePush, updateFrom, openAddress, describePullRequest });
}

export const syncStore = makeSyncStore();

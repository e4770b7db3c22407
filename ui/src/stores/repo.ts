// Every open repository's state, pulled from the back end; the refresh of that state; and
// the single queue through which every Git operation the user starts runs.
import { api } from '../api';
import type {
  BranchInfo,
  ConflictEntryDto,
  RemoteDto,
  ReviewProfile,
  StashEntry,
  StatusEntryDto,
  SyncStatus,
  TagInfo,
  WorktreeInfo,
} from '../api/types';
import { t } from '../i18n';
import { allOf } from '../lib/async';
import { causeAndGitText, errorText } from '../lib/errors';
import { operationLabel } from '../lib/format';
import { sheetStore as defaultSheets, toastStore as defaultToasts } from './feedback';
import { profilesDirArg, reviewProfileStore as defaultReviewProfiles } from './reviewProfiles';
import { settingsStore as defaultSettings } from './settings';
import { createStore } from './store';

export type RefreshKind = 'full' | 'working';

export interface RepoState {
  branches: BranchInfo[];
  currentBranch: string | null;
  defaultBranch: string | null;
  syncStatus: SyncStatus | null;
  unpushedOids: string[];
  remotes: RemoteDto[];
  stashes: StashEntry[];
  tags: TagInfo[];
  worktrees: WorktreeInfo[];
  reviewProfiles: ReviewProfile[];
  headOid: string | null;
  changes: StatusEntryDto[];
  conflicts: ConflictEntryDto[];
  conflictOperation: string;
  workingTreeVersion: number;
}

export interface RepoStoreState {
  repos: Record<string, RepoState>;
  // The text of the last failed refresh of a repository that has no state yet, so its view
  // can say why it stays empty.
  refreshErrors: Record<string, string>;
  openPaths: string[];
  activePath: string | null;
  busy: boolean;
  rewritten: Record<string, string>;
  lastFetchAt: Record<string, number>;
}

export interface RetryOffer {
  retry: () => void;
  retryLabel?: string;
}

export interface RunOptions {
  repo?: string | null;
  refresh?: RefreshKind;
  successMessage?: string;
  undo?: () => void;
  retry?: () => void;
  retryLabel?: string;
  contextualRetry?: (text: string) => RetryOffer | null | undefined;
  // Said by the run that continues or aborts an operation stopped on conflicts: a continue
  // that clears it turns the stop's notice into one saying it completed, an abort takes it away.
  conflictEnd?: 'continued' | 'aborted';
  // Called when the run stopped on conflicts instead of failing.
  onStop?: () => void;
}

// An operation that stopped on conflicts in a repository: the notice that says so, and the
// operation's kind ("" when git keeps no marker of one, as after a stash that conflicts).
interface ConflictStop {
  toastId: number;
  operation: string;
}

const namedOperation = (kind: string) => (kind === 'conflict' ? '' : kind);

// Whether a merge, rebase, cherry-pick or revert is under way, or conflicts are left.
export function operationUnderWay(state: RepoState | undefined): boolean {
  return !!state && (state.conflicts.length > 0 || namedOperation(state.conflictOperation) !== '');
}

export const autoFetchInterval = 300_000;

interface RefreshRecord {
  pending: RefreshKind | null;
  cancelled: boolean;
  promise: Promise<void>;
}

const mergeKind = (a: RefreshKind | null, b: RefreshKind): RefreshKind =>
  a === 'full' || b === 'full' ? 'full' : 'working';

// How many records of a status are staged: counted once per status (it may hold 100,000
// records, and the views and the status bar all show the count).
const stagedCounts = new WeakMap<readonly StatusEntryDto[], number>();
export function stagedCount(changes: readonly StatusEntryDto[]): number {
  let n = stagedCounts.get(changes);
  if (n === undefined) {
    n = 0;
    for (const c of changes) if (c.isStaged) n++;
    stagedCounts.set(changes, n);
  }
  return n;
}

// Equality of two answers as their JSON texts would compare, without building the texts
// (a status of 100,000 files is compared without allocating).
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') {
    return typeof a === 'number' && typeof b === 'number' && !Number.isFinite(a) && !Number.isFinite(b);
  }
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i] ?? null, b[i] ?? null)) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a as object).filter((k) => (a as Record<string, unknown>)[k] !== undefined);
  const kb = Object.keys(b as object).filter((k) => (b as Record<string, unknown>)[k] !== undefined);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    if (ka[i] !== kb[i]) return false;
    if (!sameJson((a as Record<string, unknown>)[ka[i]], (b as Record<string, unknown>)[kb[i]])) return false;
  }
  return true;
}

const keptFields = ['changes', 'branches', 'tags', 'remotes', 'stashes', 'worktrees', 'reviewProfiles'] as const;

export interface RepoStoreDeps {
  settings?: typeof defaultSettings;
  toasts?: typeof defaultToasts;
  sheets?: typeof defaultSheets;
  reviewProfiles?: typeof defaultReviewProfiles;
}

export function makeRepoStore(deps: RepoStoreDeps = {}) {
  const settings = deps.settings ?? defaultSettings;
  const toasts = deps.toasts ?? defaultToasts;
  const sheets = deps.sheets ?? defaultSheets;
  const reviewProfiles = deps.reviewProfiles ?? defaultReviewProfiles;

  const store = createStore<RepoStoreState>({
    repos: {},
    refreshErrors: {},
    openPaths: [],
    activePath: null,
    busy: false,
    rewritten: {},
    lastFetchAt: {},
  });

  const refreshInFlight = new Map<string, RefreshRecord>();
  let operationTail: Promise<void> = Promise.resolve();
  let autoFetching = false;
  const autoFetchTimes = new Map<string, number>();
  const conflictStops = new Map<string, ConflictStop>();

  const isOpen = (key: string) => store.s.openPaths.peek().includes(key);

  async function pass(key: string, rec: RefreshRecord, kind: RefreshKind): Promise<void> {
    const prev: RepoState | undefined = store.s.repos.peek()[key];
    const full = kind === 'full' || prev === undefined;
    const [changes, conflicts, conflictOperation] = await Promise.all([
      api.getStatus(key),
      api.conflicts(key),
      api.conflictOperation(key),
    ]);
    if (rec.cancelled) return;
    let next: RepoState;
    if (full) {
      const dir = profilesDirArg(reviewProfiles.s.profilesDir.peek());
      const reads = await allOf({
        branches: api.getBranches(key),
        currentBranch: api.currentBranch(key),
        defaultBranch: api.defaultBranch(key),
        syncStatus: api.syncStatus(key).catch(() => null),
        unpushedOids: api.unpushedOids(key).catch(() => [] as string[]),
        remotes: api.remotes(key),
        stashes: api.stashList(key),
        tags: api.tags(key),
        worktrees: api.listWorktrees(key).catch(() => [] as WorktreeInfo[]),
        reviewProfiles: api.reviewProfiles(key, dir).catch(() => [] as ReviewProfile[]),
        headOid: api.headOid(key),
      });
      if (rec.cancelled) return;
      next = {
        ...(prev as RepoState),
        ...reads,
        changes,
        conflicts,
        conflictOperation,
        workingTreeVersion: (prev?.workingTreeVersion ?? 0) + 1,
      };
    } else {
      next = { ...prev, changes, conflicts, conflictOperation, workingTreeVersion: prev.workingTreeVersion + 1 };
    }
    if (prev) {
      for (const field of keptFields) {
        if (sameJson(next[field], prev[field])) (next as unknown as Record<string, unknown>)[field] = prev[field];
      }
    }
    const rewritten = store.s.rewritten.peek();
    let nextRewritten = rewritten;
    const mark = rewritten[key];
    if (mark !== undefined) {
      const diverged = next.syncStatus !== null && next.syncStatus.ahead > 0 && next.syncStatus.behind > 0;
      if (!diverged || next.currentBranch !== mark) {
        nextRewritten = { ...rewritten };
        delete nextRewritten[key];
      }
    }
    const errors = store.s.refreshErrors.peek();
    let nextErrors = errors;
    if (key in errors) {
      nextErrors = { ...errors };
      delete nextErrors[key];
    }
    store.set({ repos: { ...store.s.repos.peek(), [key]: next }, rewritten: nextRewritten, refreshErrors: nextErrors });
    // Finished or abandoned outside the page (in a terminal, say): the stop's notice goes. A
    // run of the page settles it itself once its refresh is done.
    if (!store.s.busy.peek() && !operationUnderWay(next)) endStop(key);
  }

  function endStop(key: string, completed = false): void {
    const stop = conflictStops.get(key);
    if (!stop) return;
    conflictStops.delete(key);
    if (!completed) {
      toasts.dismiss(stop.toastId);
      return;
    }
    const done = stop.operation === '' ? t('toast.opCompleted') : t('toast.conflictStop.completed', { operation: operationLabel(stop.operation) });
    toasts.succeed(stop.toastId, done);
  }

  // A failed run whose repository now holds conflicts it did not hold before stopped on them:
  // its notice says so in the interface language and leads to the conflicts, git's text beside.
  function noteStop(key: string, toastId: number, state: RepoState, gitText: string): void {
    const previous = conflictStops.get(key);
    if (previous && previous.toastId !== toastId) toasts.dismiss(previous.toastId);
    const operation = namedOperation(state.conflictOperation);
    conflictStops.set(key, { toastId, operation });
    const count = state.conflicts.length;
    const message =
      operation === '' ? t('toast.conflictStop.plain', { count }) : t('toast.conflictStop', { operation: operationLabel(operation), count });
    toasts.stop(toastId, message, gitText, {
      label: t('conflict.title'),
      run: () => {
        if (store.s.activePath.peek() !== key) void switchTo(key);
        sheets.open({ kind: 'conflicts' });
      },
    });
  }

  async function loop(key: string, rec: RefreshRecord): Promise<void> {
    try {
      while (rec.pending !== null && !rec.cancelled) {
        const kind = rec.pending;
        rec.pending = null;
        try {
          await pass(key, rec, kind);
        } catch (e) {
          if (rec.cancelled) return;
          if (rec.pending === null) {
            if (!store.s.repos.peek()[key]) {
              store.set({ refreshErrors: { ...store.s.refreshErrors.peek(), [key]: errorText(e) } });
            }
            throw e;
          }
          rec.pending = mergeKind(rec.pending, kind);
        }
      }
    } finally {
      if (refreshInFlight.get(key) === rec) refreshInFlight.delete(key);
    }
  }

  function refresh(key?: string | null, kind: RefreshKind = 'full'): Promise<void> {
    const k = key ?? store.s.activePath.peek();
    if (!k) return Promise.resolve();
    const running = refreshInFlight.get(k);
    if (running) {
      running.pending = running.pending === null ? kind : mergeKind(running.pending, kind);
      return running.promise;
    }
    const rec: RefreshRecord = { pending: kind, cancelled: false, promise: Promise.resolve() };
    refreshInFlight.set(k, rec);
    rec.promise = loop(k, rec);
    return rec.promise;
  }

  // Opens a folder as a repository and makes it active; answers the key, or null when the
  // back end refused the folder.
  async function open(path: string): Promise<string | null> {
    let key: string | null = null;
    try {
      key = await api.openRepository(path);
      settings.addRecent(key);
      const paths = store.s.openPaths.peek();
      const nextPaths = paths.includes(key) ? paths : [...paths, key];
      store.set({ openPaths: nextPaths, activePath: key });
      settings.persistSession(nextPaths, key);
      await refresh(key, 'full');
    } catch (e) {
      toasts.error(errorText(e));
    }
    return key;
  }

  async function switchTo(key: string): Promise<void> {
    if (!isOpen(key)) {
      await open(key);
      return;
    }
    store.set({ activePath: key });
    settings.persistSession(store.s.openPaths.peek(), key);
    settings.addRecent(key);
    await refresh(key, 'full').catch(() => undefined);
  }

  function close(key: string): void {
    const rec = refreshInFlight.get(key);
    if (rec) {
      rec.cancelled = true;
      refreshInFlight.delete(key);
    }
    endStop(key);
    const paths = store.s.openPaths.peek().filter((p) => p !== key);
    const active = store.s.activePath.peek();
    const nextActive = active === key ? (paths[0] ?? null) : active;
    const repos = { ...store.s.repos.peek() };
    delete repos[key];
    const refreshErrors = { ...store.s.refreshErrors.peek() };
    delete refreshErrors[key];
    store.set({ openPaths: paths, activePath: nextActive, repos, refreshErrors });
    settings.persistSession(paths, nextActive);
  }

  async function restoreSession(): Promise<void> {
    const { openRepoPaths, activeRepoPath } = settings.get();
    if (openRepoPaths.length === 0) return;
    const keys: string[] = [];
    let activeKey: string | null = null;
    for (const remembered of openRepoPaths) {
      try {
        const key = await api.openRepository(remembered);
        if (!keys.includes(key)) keys.push(key);
        if (remembered === activeRepoPath || key === activeRepoPath) activeKey = key;
      } catch {
        // A repository that no longer opens is dropped from the list.
      }
    }
    if (keys.length === 0) return;
    const active = activeKey ?? keys[0];
    store.set({ openPaths: keys, activePath: active });
    settings.persistSession(keys, active);
    await refresh(active, 'full').catch(() => undefined);
  }

  function markFetched(key: string): void {
    store.set({ lastFetchAt: { ...store.s.lastFetchAt.peek(), [key]: Date.now() } });
  }

  async function autoFetch(): Promise<void> {
    const key = store.s.activePath.peek();
    if (!key || store.s.busy.peek() || autoFetching) return;
    const state = store.s.repos.peek()[key];
    if (!state || state.remotes.length === 0) return;
    const now = Date.now();
    if (now - (autoFetchTimes.get(key) ?? 0) < autoFetchInterval) return;
    autoFetchTimes.set(key, now);
    autoFetching = true;
    try {
      await api.fetch(key, state.remotes[0].name);
      markFetched(key);
      await refresh(key, 'full');
    } catch {
      // An automatic fetch fails silently and is tried again at the next interval.
    } finally {
      autoFetching = false;
    }
  }

  function noteTipRewrite(key: string): void {
    const state = store.s.repos.peek()[key];
    if (!state || !state.currentBranch || !state.syncStatus?.hasUpstream || state.unpushedOids.length > 0) return;
    store.set({ rewritten: { ...store.s.rewritten.peek(), [key]: state.currentBranch } });
  }

  function run(label: string, action: () => Promise<unknown>, options: RunOptions = {}): Promise<boolean> {
    const toastId = toasts.start(label);
    const key = options.repo !== undefined ? options.repo : store.s.activePath.peek();
    const result = operationTail.then(async () => {
      store.set({ busy: true });
      const conflictedBefore = key ? (store.s.repos.peek()[key]?.conflicts.length ?? 0) > 0 : false;
      try {
        try {
          await action();
          if (key && isOpen(key)) await refresh(key, options.refresh ?? 'full');
          // A stop is over once nothing is under way: completed by a continue, or by the last
          // resolution where git keeps no operation to continue; taken away by anything else.
          const stop = key ? conflictStops.get(key) : undefined;
          if (key && stop && !operationUnderWay(store.s.repos.peek()[key])) {
            endStop(key, options.conflictEnd === 'continued' || (options.conflictEnd === undefined && stop.operation === ''));
          }
          if (options.successMessage !== undefined) {
            toasts.succeed(toastId, options.successMessage, options.undo, options.undo ? 'common.undo' : undefined);
          } else {
            toasts.dismiss(toastId);
          }
          return true;
        } catch (e) {
          if (key && isOpen(key)) await refresh(key, 'full').catch(() => undefined);
          const text = errorText(e);
          const after = key ? store.s.repos.peek()[key] : undefined;
          if (key && after && !conflictedBefore && after.conflicts.length > 0) {
            noteStop(key, toastId, after, text);
            options.onStop?.();
            return false;
          }
          let offer: RetryOffer | null | undefined = null;
          try {
            offer = options.contextualRetry?.(text);
          } catch {
            offer = null;
          }
          // A cause said in our words is the notice; git's text folds beside it.
          const said = causeAndGitText(text);
          const message = said ? said.cause : text;
          const detail = said?.gitText || undefined;
          if (offer) toasts.fail(toastId, message, offer.retry, offer.retryLabel, detail);
          else toasts.fail(toastId, message, options.retry, options.retryLabel, detail);
          return false;
        }
      } finally {
        store.set({ busy: false });
      }
    });
    operationTail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }

  return Object.assign(store, {
    active(): RepoState | null {
      const key = store.s.activePath.value;
      return key ? (store.s.repos.value[key] ?? null) : null;
    },
    refresh,
    open,
    switchTo,
    close,
    restoreSession,
    autoFetch,
    markFetched,
    noteTipRewrite,
    run,
  });
}

export type RepoStore = ReturnType<typeof makeRepoStore>;

export const repoStore = makeRepoStore();

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import type { SyncStatus } from '../../api/types';
import { sheetStore, toastStore } from '../../stores/feedback';
import { repoStore } from '../../stores/repo';
import { repoRoutes } from '../../test/backend';
import { commandError, deferred, installIpc, type FakeIpc } from '../../test/ipc';
import { mount, pageQueries, resetPageStores, unmount } from '../../test/page';
import { giveElementsSizeInFile } from '../../test/sizes';
import { lookupText } from '../../i18n/lookup';
import { ConfirmDialog } from '../ConfirmDialog';
import { PullRequestButton } from './PullRequestButton';
import { SyncChips } from './SyncChips';
import { UpdateFromDefaultChip } from './UpdateFromDefault';

const A = '/w/a/';
let ipc: FakeIpc;
let root: HTMLElement;

const { settle } = pageQueries(() => root, 40);
const all = (sel: string) => [...root.querySelectorAll<HTMLButtonElement>(sel)];
const calls = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.json);
const chips = () =>
  all('.chip[class*="sync-"]').map((c) => `${c.className.replace('chip ', '').replace(/ ?sync-\w+/, '')}${c.disabled ? ' off' : ''}:${c.textContent}`);
const lastToast = () => toastStore.get().toasts.at(-1)!;

async function open(status: SyncStatus | null, extra: Record<string, unknown> = {}) {
  ipc = installIpc(
    repoRoutes(A, {
      remotes: () => [{ name: 'origin', url: 'git@github.com:o/r.git' }],
      sync_status: () => {
        if (status === null) throw commandError('no status');
        return status;
      },
      ...Object.fromEntries(Object.entries(extra).map(([k, v]) => [k, typeof v === 'function' ? v : () => v])),
    }),
  );
  await act(async () => {
    await repoStore.open('/w/a');
  });
  await settle();
}

giveElementsSizeInFile(1200, 800);
beforeEach(async () => {
  resetPageStores();
  repoStore.set({ rewritten: {} });
  root = await mount(
    <>
      <SyncChips />
      <UpdateFromDefaultChip />
      <PullRequestButton />
      <ConfirmDialog />
    </>,
  );
});
afterEach(() => unmount(root));

describe('sync chips', () => {
  const s = (ahead: number, behind: number, hasUpstream = true) => ({ ahead, behind, hasUpstream });
  const cases: [string, SyncStatus | null, Record<string, unknown>, string[]][] = [
    ['no remote', s(0, 0), { remotes: [] }, ['ghost off:Sin remoto']],
    ['detached', s(0, 0), { current_branch: null }, ['ghost off:HEAD detached']],
    ['ahead 2', s(2, 0), {}, ['ghost:Fetch', 'ghost off:Pull', 'accent:Push↑2']],
    ['diverged', s(1, 3), {}, ['ghost:Fetch', 'accent:Pull↓3', 'ghost off:Push↑1']],
    ['no upstream', s(0, 0, false), {}, ['ghost:Fetch', 'ghost off:Pull', 'accent:Publicar rama']],
    ['status unread', null, {}, ['accent:Fetch', 'ghost off:Pull', 'ghost:Publicar rama']],
  ];
  it.each(cases)('%s', async (_n, status, extra, expected) => {
    await open(status, extra);
    expect(chips()).toEqual(expected);
  });

  it('pulls with merge when diverged, and asks before a forced push after a rewrite', async () => {
    const merged = deferred<null>();
    await open(s(1, 3), { pull_merge: () => merged.promise, push: null });
    expect(all('.sync-push')[0].title).toBe('Haz pull primero: el remoto tiene commits que no tienes');
    // The pull chip tells what a press does; only while the merge runs does it say so.
    expect(all('.sync-pull')[0].title).toBe('Trae los commits del remoto y los fusiona con los tuyos (las ramas han divergido)');
    await act(() => all('.sync-pull')[0].click());
    await settle();
    expect(all('.sync-pull')[0].title).toBe('Fusionando cambios remotos…');
    await act(() => merged.resolve(null));
    await settle();
    expect(calls('pull_merge')).toEqual([`{"repo":"${A}","remote":"origin","branch":"main"}`]);
    expect(lastToast()).toMatchObject({ state: 'success', message: 'Pull completado' });
    await act(() => repoStore.set({ rewritten: { [A]: 'main' } }));
    expect(all('.sync-push')[0].textContent).toBe('Push forzado↑1');
    await act(() => all('.sync-push')[0].click());
    await settle();
    expect(root.querySelector('[role="dialog"]')).not.toBeNull();
    await act(() => all('[role="dialog"] .btn.primary, [role="dialog"] .btn.destructive').at(-1)!.click());
    await settle();
    expect(calls('push')).toEqual([`{"repo":"${A}","remote":"origin","branch":"main","force":true}`]);
  });

  const offers: [string, string, string, string, string[]][] = [
    ['a rejected push offers a pull', 'push', '! [rejected] main -> main (non-fast-forward)', 'Hacer pull', ['push', 'pull_merge']],
    ['a pull that would overwrite offers a stash', 'pull', 'Your local changes would be overwritten by merge', 'Stash y continuar', ['pull', 'stash_save', 'pull', 'stash_pop']],
  ];
  it.each(offers)('%s', async (_n, cmd, failure, label, road) => {
    let failed = false;
    await open(cmd === 'push' ? s(1, 0) : s(0, 2), {
      [cmd]: () => {
        if (failed) return null;
        failed = true;
        throw commandError(failure);
      },
      pull_merge: null,
      stash_save: null,
      stash_pop: null,
    });
    await act(() => all(`.sync-${cmd}`)[0].click());
    await settle();
    expect(lastToast()).toMatchObject({ state: 'error', message: failure, retryLabel: label === 'Hacer pull' ? 'common.pull' : 'net.stashAndContinue' });
    await act(() => lastToast().retry!());
    await settle();
    expect(ipc.commands().filter((c) => ['push', 'pull', 'pull_merge', 'stash_save', 'stash_pop'].includes(c))).toEqual(road);
  });

  // The back end leads a refused push with its cause in our words: that is the notice, git's
  // text its detail; a push the server refused offers no pull, one behind the remote does.
  const causes: [string, string, string | undefined][] = [
    ['error.push.behind', ' ! [rejected]        main -> main (fetch first)', 'common.pull'],
    ['error.push.refusedByServer', ' ! [remote rejected] main -> main (pre-receive hook declined)', undefined],
  ];
  it.each(causes)('a push refused with %s says the cause, git\'s text beside it', async (key, git, retryLabel) => {
    const cause = lookupText('es', key);
    await open(s(1, 0), {
      push: () => {
        throw commandError(`${cause}\n${git}\nTo /srv/r.git`);
      },
      pull_merge: null,
    });
    await act(() => all('.sync-push')[0].click());
    await settle();
    expect(lastToast()).toMatchObject({ state: 'error', message: cause, detail: `${git}\nTo /srv/r.git`, retryLabel });
  });

  it('sends a refused login to the credentials sheet, whose retry runs the same push', async () => {
    await open(s(1, 0), {
      push: () => {
        throw commandError('authentication required');
      },
    });
    await act(() => all('.sync-push')[0].click());
    await settle();
    await act(() => lastToast().retry!());
    const sheet = sheetStore.get().sheet;
    expect(sheet).toMatchObject({ kind: 'auth', payload: { remoteName: 'origin', remoteUrl: 'git@github.com:o/r.git' } });
    ipc.routes.push = () => null;
    await act(() => (sheet as { payload: { retry: () => void } }).payload.retry());
    await settle();
    expect(calls('push')).toHaveLength(2);
    expect(lastToast()).toMatchObject({ state: 'success', message: 'Push completado' });
  });

  it('updates from the remote default branch by fetching it first', async () => {
    await open(s(0, 0), {
      current_branch: 'topic',
      get_branches: [
        { name: 'topic', isCurrent: true, hasRemote: false },
        { name: 'main', isCurrent: false, hasRemote: true },
      ],
      fetch: null,
      rebase_onto: null,
    });
    const chip = all('.update-from')[0];
    expect(chip.title).toBe('Trae los últimos cambios de origin/main a la rama actual');
    await act(() => chip.click());
    await act(() => [...root.querySelectorAll<HTMLElement>('.ctx-item')].find((b) => b.textContent!.startsWith('Rebasar'))!.click());
    await settle();
    expect(ipc.commands().filter((c) => c === 'fetch' || c === 'rebase_onto')).toEqual(['fetch', 'rebase_onto']);
    expect(calls('rebase_onto')).toEqual([`{"repo":"${A}","branch":"origin/main"}`]);
    expect(lastToast().message).toBe('Rama actualizada con main');
    expect(all('.pull-request')[0].title).toBe('Abrir la creación en GitHub · Clic derecho: descripción con IA');
  });
});

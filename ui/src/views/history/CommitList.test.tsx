import { afterEach, describe, expect, it } from 'vitest';
import type { CommitInfo } from '../../api/types';
import { flush } from '../../test/ipc';
import { mount, pageQueries, unmount } from '../../test/page';
import { openTestRepo, testRepo } from '../../test/repoBackend';
import { makeHistoryStore } from '../../stores/history';
import { CommitList } from './CommitList';

let root: HTMLElement;
const { q } = pageQueries(() => root);

afterEach(async () => {
  if (root) await unmount(root);
});

const first: CommitInfo = {
  oid: 'a'.repeat(40),
  shortOid: 'aaaaaaa',
  author: 'Ana',
  email: 'a@h',
  message: 'First commit',
  time: 1_700_000_000,
  isMerge: false,
};

describe('the commit list of a branch', () => {
  it.each([
    { what: 'with no commit yet shows the empty state', log: [] as CommitInfo[], empty: true },
    { what: 'with a commit shows its list', log: [first], empty: false },
  ])('$what', async ({ log, empty }) => {
    const page = await openTestRepo({ get_log: () => log });
    const store = makeHistoryStore(testRepo, { startAmend: () => {}, loadFrom: () => {} }, page);
    const stop = store.start();
    await flush();
    root = await mount(<CommitList store={store} />);
    expect(q('.history-empty .empty-title')?.textContent ?? null).toBe(empty ? 'Todavía no hay commits' : null);
    expect(q('.history-list') !== null).toBe(true);
    stop();
  });
});

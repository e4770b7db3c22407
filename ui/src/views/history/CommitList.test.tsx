import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import type { CommitInfo } from '../../api/types';
import { flush, until } from '../../test/ipc';
import { mount, pageQueries, unmount } from '../../test/page';
import { giveElementsSizeInFile } from '../../test/sizes';
import { openTestRepo, testRepo } from '../../test/repoBackend';
import { makeHistoryStore } from '../../stores/history';
import { CommitList } from './CommitList';

giveElementsSizeInFile(300, 600);

let root: HTMLElement;
const { q, all, settle } = pageQueries(() => root);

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

describe('the commit list as pages come', () => {
  const commit = (i: number): CommitInfo => ({ ...first, oid: i.toString(16).padStart(40, '0'), message: `Commit ${i}` });
  const scrollToEnd = async () => {
    const scroller = q('.virtual-scroll')!;
    Object.defineProperty(scroller, 'scrollTop', { configurable: true, value: 10_000_000 });
    await act(async () => {
      scroller.dispatchEvent(new Event('scroll'));
    });
    await settle();
  };
  const lastRow = () => {
    const rows = all('.virtual-row');
    const row = rows[rows.length - 1];
    return { index: Number(row.dataset.index), loading: row.querySelector('.history-sentinel') !== null };
  };

  it('ends in a loading row that asks for the next page, and grows by each page that comes', async () => {
    const total = 1000;
    const page = await openTestRepo({
      get_log: (a) => Array.from({ length: Math.max(0, Math.min(Number(a.limit), total - Number(a.skip))) }, (_, k) => commit(Number(a.skip) + k)),
    });
    const store = makeHistoryStore(testRepo, { startAmend: () => {}, loadFrom: () => {} }, page);
    const stop = store.start();
    await flush();
    root = await mount(<CommitList store={store} />);
    // Held past the end, the list draws its loading row again after each page until the log
    // ends: a page that did not redraw the list would stop the loading there.
    await scrollToEnd();
    await until(() => expect(store.s.complete.peek()).toBe(true), 20_000);
    await settle();
    expect(page.argsOf('get_log').map((a) => a.skip)).toEqual([0, 200, 400, 600, 800, 1000]);
    expect(lastRow()).toEqual({ index: total - 1, loading: false });
    expect(q(`.virtual-row[data-index="${total - 1}"]`)?.textContent).toContain(`Commit ${total - 1}`);
    stop();
  });
});

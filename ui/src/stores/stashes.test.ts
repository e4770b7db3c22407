import { describe, expect, it } from 'vitest';
import type { StashEntry } from '../api/types';
import { flush } from '../test/ipc';
import { openTestRepo, started, testRepo, type TestPage } from '../test/repoBackend';
import { makeStashStore } from './stashes';

const file = (path: string) => ({ path, status: 'modified', additions: 1, deletions: 0 });

const stashOf = (page: TestPage) => started(makeStashStore(testRepo, page));

describe('stash sheet', () => {
  const list: StashEntry[] = [
    { index: 0, message: 'On feat: other branch note' },
    { index: 1, message: 'WIP on main: 1a2b3c4 Fix login' },
    { index: 2, message: 'autostash' },
  ];

  it('shows this branch’s stashes, or every stash, selecting the first shown', async () => {
    const page = await openTestRepo({ stash_list: () => list, stash_files: (a) => [file(`s${a.index}.txt`)], stash_file_diff: () => null });
    const store = await stashOf(page);
    expect(store.shown.value.map((s) => s.index)).toEqual([1]);
    expect(store.s.selected.value).toBe(1);
    expect(store.s.files.value.map((f) => f.path)).toEqual(['s1.txt']);
    expect(store.s.selectedFile.value).toBe('s1.txt');
    expect(page.argsOf('stash_file_diff')).toEqual([{ repo: testRepo, index: 1, path: 's1.txt' }]);
    store.setShowAll(true);
    await flush();
    expect(store.shown.value.map((s) => s.index)).toEqual([0, 1, 2]);
    expect(store.s.selected.value).toBe(1);
    // Another stash with a file of the same path shows that stash's diff.
    page.ipc.routes.stash_files = () => [file('same.txt')];
    page.ipc.routes.stash_file_diff = (a) => ({ path: `${a.index}`, isBinary: false, isTruncated: false, hunks: [] });
    store.select(0);
    await flush();
    store.select(2);
    await flush();
    expect(store.s.diff.value?.path).toBe('2');
  });

  it('keeps index 0 after dropping stash@{0} and reads the files of the stash now there', async () => {
    let stashes: StashEntry[] = [
      { index: 0, message: 'On main: first' },
      { index: 1, message: 'On main: second' },
    ];
    const page = await openTestRepo({
      stash_list: () => stashes,
      stash_files: () => [file(stashes[0].message)],
      stash_file_diff: () => null,
      stash_drop: () => {
        stashes = [{ index: 0, message: 'On main: second' }];
        return null;
      },
    });
    page.sheets.open({ kind: 'stash' });
    const store = await stashOf(page);
    const dropped = store.drop();
    await flush();
    expect(page.confirms.s.pending.value).toMatchObject({ op: 'stashDrop', destructive: true });
    page.confirms.resolve(true);
    expect(await dropped).toBe(true);
    await flush();
    expect(store.s.selected.value).toBe(0);
    expect(store.s.files.value.map((f) => f.path)).toEqual(['On main: second']);
    expect(page.sheets.s.sheet.value).toEqual({ kind: 'stash' });
  });

  it('asks before popping, in the plain style, and closes the sheet', async () => {
    const page = await openTestRepo({ stash_list: () => [list[1]], stash_files: () => [], stash_pop: () => null });
    page.sheets.open({ kind: 'stash' });
    const store = await stashOf(page);
    const popped = store.pop();
    await flush();
    expect(page.confirms.s.pending.value).toMatchObject({ op: 'stashPop', destructive: false });
    page.confirms.resolve(true);
    expect(await popped).toBe(true);
    expect(page.argsOf('stash_pop')).toEqual([{ repo: testRepo, index: 1 }]);
    expect(page.sheets.s.sheet.value).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import type { TagInfo } from '../api/types';
import { commandError, flush } from '../test/ipc';
import { openTestRepo, started, testRepo, type TestPage } from '../test/repoBackend';
import { makeTagsStore } from './tags';

const tag = (name: string, targetOid: string): TagInfo => ({
  name,
  targetOid,
  shortOid: targetOid.slice(0, 7),
  message: '',
  isAnnotated: false,
});
const tagList = [tag('v1.0', 'a'.repeat(40)), tag('v2.0', 'b'.repeat(40))];

const tagsOf = (page: TestPage) => started(makeTagsStore(testRepo, page));

describe('tags view state', () => {
  it('uses origin without remotes, and a failed remote read publishes nothing', async () => {
    const page = await openTestRepo({
      tags_list: () => tagList,
      remote_tags: () => {
        throw commandError("'origin' does not appear to be a git repository");
      },
      commit_files: () => [],
    });
    const store = await tagsOf(page);
    expect(page.argsOf('remote_tags')).toEqual([{ repo: testRepo, remote: 'origin' }]);
    expect(store.published.value.size).toBe(0);
    expect(page.errors()).toEqual([]);
  });

  it('selects the first tag, keeps it while the search hides it, and reads its commit', async () => {
    const page = await openTestRepo({ tags_list: () => tagList, remote_tags: () => ['v1.0'], commit_files: () => [] });
    const store = await tagsOf(page);
    expect(store.s.selected.value).toBe('v1.0');
    expect(page.argsOf('commit_files')).toEqual([{ repo: testRepo, oid: 'a'.repeat(40) }]);
    store.setSearch('V2');
    await flush();
    expect(store.shown.value.map((x) => x.name)).toEqual(['v2.0']);
    expect(store.s.selected.value).toBe('v1.0');
    expect(store.published.value.has('v1.0')).toBe(true);
  });
});

describe('tag operations', () => {
  it('reads the remote again after publishing, though the local list is unchanged', async () => {
    let remote: string[] = [];
    const page = await openTestRepo({
      tags_list: () => tagList,
      remotes: () => [{ name: 'up', url: 'x' }],
      remote_tags: () => remote,
      push_tag: (a) => {
        remote = [...remote, String(a.name)];
        return null;
      },
      commit_files: () => [],
    });
    const store = await tagsOf(page);
    expect(await store.publish(tagList[1])).toBe(true);
    expect(page.argsOf('push_tag')).toEqual([{ repo: testRepo, remote: 'up', name: 'v2.0' }]);
    expect(store.published.value.has('v2.0')).toBe(true);
    expect(page.toasts.get().toasts.at(-1)?.message).toBe("Tag 'v2.0' publicado");
  });

  const cases: [string, 'deleteLocal' | 'deleteRemote', string, Record<string, string>, string][] = [
    ['deleting locally', 'deleteLocal', 'deleteLocalTag', { name: 'v1.0' }, 'delete_tag'],
    ['deleting on the remote', 'deleteRemote', 'deleteRemoteTag', { name: 'v1.0', remote: 'origin' }, 'delete_remote_tag'],
  ];
  it.each(cases)('%s asks first and does nothing when declined', async (_name, op, confirmOp, args, cmd) => {
    const page = await openTestRepo({ tags_list: () => tagList, remote_tags: () => ['v1.0'], commit_files: () => [], [cmd]: () => null });
    const store = await tagsOf(page);
    for (const yes of [false, true]) {
      const done = store[op](tagList[0]);
      await flush();
      expect(page.confirms.s.pending.value).toMatchObject({ op: confirmOp, args, destructive: true });
      page.confirms.resolve(yes);
      expect(await done).toBe(yes);
      expect(page.count(cmd)).toBe(yes ? 1 : 0);
    }
  });
});

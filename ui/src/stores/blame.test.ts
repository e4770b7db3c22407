import { describe, expect, it } from 'vitest';
import type { BlameReply } from '../api/types';
import { commandError, flush } from '../test/ipc';
import { openTestRepo, testRepo } from '../test/repoBackend';
import { makeBlameStore } from './blame';

// A reply whose line n (from 1) was last changed by oids[n - 1].
const reply = (...oids: string[]): BlameReply => {
  const unique = [...new Set(oids)];
  return {
    commits: unique.map((oid) => ({ oid, shortOid: oid.slice(0, 7), author: 'Ana', time: 1000, summary: 's' })),
    lineCommits: oids.map((oid) => unique.indexOf(oid)),
    lines: oids.map((_, i) => `l${i + 1}`),
  };
};
const a = 'a'.repeat(40);
const b = 'b'.repeat(40);

describe('blame reads', () => {
  it('blames before a commit, shows the refusal in place of the lines, and comes back', async () => {
    const page = await openTestRepo({
      blame: () => reply(a, b, a),
      blame_at: (x) => {
        if (x.rev === `${a}^`) throw commandError("the path 'f.txt' does not exist in the given tree");
        return reply(b);
      },
      remotes: () => [{ name: 'origin', url: 'https://github.com/o/r.git' }],
    });
    const store = makeBlameStore(testRepo, page);
    store.show('f.txt');
    await flush();
    expect(store.items.value.filter((i) => i.kind === 'head')).toHaveLength(3);
    expect(store.hosting.value).toBe('GitHub');
    store.toggle(a);
    expect(store.items.value.filter((i) => i.kind === 'card')).toHaveLength(2);

    store.blameBefore(a, 'aaaaaaa');
    expect(store.s.expanded.value).toBeNull();
    expect(store.s.blame.value).toBeNull();
    await flush();
    expect(store.s.error.value).toBe("the path 'f.txt' does not exist in the given tree");
    expect(store.s.before.value).toEqual({ spec: `${a}^`, short: 'aaaaaaa' });
    store.backToCurrent();
    await flush();
    expect(store.s.error.value).toBeNull();
    expect(store.s.blame.value?.lines).toHaveLength(3);
    expect(page.argsOf('blame_at')).toEqual([{ repo: testRepo, path: 'f.txt', rev: `${a}^` }]);
  });

  it('stops the blame of the back end it no longer shows: before each new read and when the view goes', async () => {
    const page = await openTestRepo({ blame: () => reply(a), stop_blame: () => null });
    const store = makeBlameStore(testRepo, page);
    store.show('f.txt');
    await flush();
    expect(page.argsOf('stop_blame')).toEqual([{ repo: testRepo }]);
    store.stop();
    await flush();
    expect(page.argsOf('stop_blame')).toEqual([{ repo: testRepo }, { repo: testRepo }]);
  });

  it('never shows the lines of a file left before they came', async () => {
    let answer: (v: BlameReply) => void = () => undefined;
    const page = await openTestRepo({
      blame: (x) => (x.path === 'slow.txt' ? new Promise<BlameReply>((r) => (answer = r)) : reply(b)),
    });
    const store = makeBlameStore(testRepo, page);
    store.show('slow.txt');
    store.show('fast.txt');
    await flush();
    answer(reply(a, a));
    await flush();
    expect(store.s.blame.value).toEqual(reply(b));
  });
});

import { describe, expect, it } from 'vitest';
import type { CommitInfo } from '../api/types';
import { cherryPickOids, clickSelection, commitBody, commitSubject, pendingStep, tagsByCommit, tipEntries, type Selection } from './history';

// Commits c0 (newest) .. c5; c4 is a merge.
const commits: CommitInfo[] = [0, 1, 2, 3, 4, 5].map((i) => ({
  oid: `c${i}`,
  shortOid: `c${i}`,
  author: 'a',
  email: 'a@a',
  message: `m${i}`,
  time: 1000 - i,
  isMerge: i === 4,
}));
const sel = (primary: string | null, ...extra: string[]): Selection => ({ primary, extra: new Set(extra) });
const none = { shift: false, ctrl: false };
const shift = { shift: true, ctrl: false };
const ctrl = { shift: false, ctrl: true };

describe('history selection', () => {
  const cases: [string, Selection, string, typeof none, Selection][] = [
    ['a plain click selects one', sel('c1', 'c2'), 'c3', none, sel('c3')],
    ['shift selects the range downwards', sel('c1'), 'c3', shift, sel('c1', 'c1', 'c2', 'c3')],
    ['shift selects the range upwards', sel('c3'), 'c1', shift, sel('c3', 'c1', 'c2', 'c3')],
    ['shift without a primary is a plain click', sel(null), 'c2', shift, sel('c2')],
    ['ctrl adds a commit', sel('c1'), 'c3', ctrl, sel('c1', 'c3')],
    ['ctrl removes a commit', sel('c1', 'c3'), 'c3', ctrl, sel('c1')],
    ['ctrl on the primary changes nothing', sel('c1', 'c3'), 'c1', ctrl, sel('c1', 'c3')],
  ];
  it.each(cases)('%s', (_name, before, oid, keys, after) => {
    const next = clickSelection(commits, before, oid, keys);
    expect(next.primary).toBe(after.primary);
    expect([...next.extra].sort()).toEqual([...after.extra].sort());
  });

  it('hands a cherry-pick the selection oldest first, or the row alone', () => {
    const cases: [Selection, string, unknown][] = [
      [sel('c0', 'c0', 'c1', 'c2'), 'c1', { oids: ['c2', 'c1', 'c0'] }],
      [sel('c0', 'c2'), 'c3', { oids: ['c3'] }],
      [sel('c3', 'c3', 'c4', 'c5'), 'c5', { merge: true }],
      [sel(null), 'c4', { merge: true }],
    ];
    for (const [s, row, expected] of cases) expect(cherryPickOids(commits, s, row)).toEqual(expected);
  });
});

describe('history paging rules', () => {
  const cases: [string, string, boolean, boolean, number, string][] = [
    ['a loaded commit is found', 'c5', false, false, 0, 'found'],
    ['a missing commit waits while a page loads', 'x', true, false, 0, 'wait'],
    ['a missing commit loads the next page', 'x', false, false, 19, 'loadMore'],
    ['twenty extra pages end the search', 'x', false, false, 20, 'notFound'],
    ['the end of the log ends the search', 'x', false, true, 0, 'notFound'],
  ];
  it.each(cases)('%s', (_name, oid, loading, complete, extra, step) => {
    expect(pendingStep(commits, oid, loading, complete, extra)).toBe(step);
  });
});

describe('commit parts', () => {
  it('splits subject and body and groups tags by commit', () => {
    expect([commitSubject('one'), commitBody('one')]).toEqual(['one', '']);
    expect([commitSubject('title\n\n  body\nmore\n'), commitBody('title\n\n  body\nmore\n')]).toEqual(['title', 'body\nmore']);
    expect([...tagsByCommit([
      { name: 'v1', targetOid: 'c0', shortOid: '', message: '', isAnnotated: false },
      { name: 'v0', targetOid: 'c3', shortOid: '', message: '', isAnnotated: true },
      { name: 'latest', targetOid: 'c0', shortOid: '', message: '', isAnnotated: false },
    ])]).toEqual([['c0', ['v1', 'latest']], ['c3', ['v0']]]);
  });

  it('offers amend on the newest commit and undo only when unpublished and not alone', () => {
    expect(tipEntries(true, 5, false)).toEqual({ amend: true, undo: true });
    expect(tipEntries(true, 5, true)).toEqual({ amend: true, undo: false });
    expect(tipEntries(true, 1, false)).toEqual({ amend: true, undo: false });
    expect(tipEntries(false, 5, false)).toEqual({ amend: false, undo: false });
  });
});

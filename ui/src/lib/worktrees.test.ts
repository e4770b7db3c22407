import { describe, expect, it } from 'vitest';
import { worktreeInfo as wt } from '../test/backend';
import type { BranchInfo, WorktreeInfo, WorktreeStatus } from '../api/types';
import { branchSuggestions, createPlan, freeBranches, syncText, worktreeAvailability } from './worktrees';

const status = (changedFiles: number, ahead = 0, behind = 0, hasUpstream = true): WorktreeStatus => ({
  changedFiles,
  ahead,
  behind,
  hasUpstream,
});

describe('worktree card state', () => {
  const repo = '/src/app/';
  type Row = [string, WorktreeInfo, string | null, WorktreeStatus | null, Record<string, string | null | number>];
  const cases: Row[] = [
    [
      'the open repository itself',
      wt('/src/app', 'main', true),
      'main',
      status(0),
      { open: 'self', trash: 'main', merge: 'self', close: 'self', bring: 'self' },
    ],
    [
      'a clean linked worktree on another branch',
      wt('/src/app-worktrees/feat', 'feat'),
      'main',
      status(0),
      { open: null, trash: null, merge: null, close: null, bring: null, dirty: 0 },
    ],
    [
      'a linked worktree with 3 changes can merge but not close or bring',
      wt('/src/app-worktrees/feat', 'feat'),
      'main',
      status(3),
      { merge: null, close: 'dirty', bring: 'dirty', dirty: 3 },
    ],
    [
      'a detached worktree',
      wt('/src/app-worktrees/x', null),
      'main',
      status(0),
      { merge: 'detached', close: 'detached', bring: 'detached' },
    ],
    [
      'the same branch as the repository',
      wt('/src/app-worktrees/main2', 'main'),
      'main',
      status(0),
      { open: null, merge: 'self', close: 'self', bring: 'self' },
    ],
    [
      'the repository on no branch',
      wt('/src/app-worktrees/feat', 'feat'),
      null,
      status(0),
      { merge: 'noCurrentBranch', close: 'noCurrentBranch', bring: null },
    ],
    [
      'the main worktree while a linked one is open',
      wt('/src/main-checkout', 'main', true),
      'feat',
      status(0),
      { open: null, trash: 'main', merge: null, close: 'main', bring: 'main' },
    ],
    [
      'a status that could not be read',
      wt('/src/app-worktrees/feat', 'feat'),
      'main',
      null,
      { merge: null, close: 'unknown', bring: 'unknown', dirty: 0 },
    ],
  ];
  it.each(cases)('%s', (_name, worktree, current, st, expected) => {
    expect(worktreeAvailability(worktree, current, st, repo)).toMatchObject(expected);
  });

  it('writes the sync text only with an upstream and a distance', () => {
    const cases: [WorktreeStatus | null, string | null][] = [
      [status(0, 2, 0), '↑2'],
      [status(0, 2, 1), '↑2 ↓1'],
      [status(0, 0, 4), '↓4'],
      [status(0, 0, 0), null],
      [status(0, 2, 0, false), null],
      [null, null],
    ];
    for (const [st, text] of cases) expect(syncText(st)).toBe(text);
  });
});

describe('creating a worktree', () => {
  const branches: BranchInfo[] = [
    { name: 'main', isCurrent: true, hasRemote: true },
    { name: 'feature/login', isCurrent: false, hasRemote: true },
    { name: 'local-only', isCurrent: false, hasRemote: false },
    { name: 'origin/odd', isCurrent: false, hasRemote: true },
  ];
  const worktrees = [wt('/src/app', 'main', true)];
  const remotes = [{ name: 'origin', url: 'x' }];

  it('offers the free branches that hold the typed text, ignoring case', () => {
    const free = freeBranches(branches, worktrees);
    expect(free).toEqual(['feature/login', 'local-only', 'origin/odd']);
    expect(branchSuggestions(free, ' LOG ')).toEqual(['feature/login']);
    expect(branchSuggestions(free, '')).toEqual(free);
  });

  const cases: [string, string, Partial<ReturnType<typeof createPlan>>][] = [
    ['an empty name does nothing', '  ', { ok: false }],
    ['a branch checked out in a worktree does nothing', 'main', { ok: false }],
    ['a new branch', ' topic ', { ok: true, branch: 'topic', existing: false, askFetchFrom: null }],
    ['an existing branch with a remote counterpart asks to fetch', 'feature/login', { existing: true, askFetchFrom: 'origin' }],
    ['an existing branch without counterpart', 'local-only', { existing: true, askFetchFrom: null }],
    ['a name under a remote is not local', 'origin/odd', { existing: true, askFetchFrom: null }],
  ];
  it.each(cases)('%s', (_name, typed, expected) => {
    expect(createPlan(typed, branches, worktrees, remotes)).toMatchObject(expected);
  });

  it('asks nothing without a remote', () => {
    expect(createPlan('feature/login', branches, worktrees, []).askFetchFrom).toBeNull();
  });
});

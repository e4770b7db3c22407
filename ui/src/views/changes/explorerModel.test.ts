import { describe, expect, it } from 'vitest';
import type { StatusEntryDto } from '../../api/types';
import { buildEntries, buildTree, explorerCounts, flatRows, keepSelection, rowKey, visibleRows } from './explorerModel';
import { runSliced } from '../../lib/slices';
import { explorerModelSteps, folderStates, modelRows, type ExplorerModel } from './explorerModel';

const st = (path: string, status: string, isStaged: boolean): StatusEntryDto => ({ path, status, isStaged }) as StatusEntryDto;

describe('explorer entries', () => {
  it('merges both sides of a path into a partial entry with the working-tree status', () => {
    const entries = buildEntries([st('b.txt', 'added', true), st('b.txt', 'modified', false), st('a/x.c', 'deleted', false), st('c', 'modified', true)]);
    expect(entries.map((e) => [e.path, e.name, e.dir, e.status, e.staged])).toEqual([
      ['a/x.c', 'x.c', 'a', 'deleted', 'no'],
      ['b.txt', 'b.txt', '', 'modified', 'partial'],
      ['c', 'c', '', 'modified', 'yes'],
    ]);
    expect(explorerCounts(entries)).toEqual({ staged: 2, unstaged: 2 });
  });

  it('merges a path whose two sides are parted by a different path the collator holds equal', () => {
    const composed = '\u00e9.txt';
    const decomposed = 'e\u0301.txt';
    const entries = buildEntries([st(composed, 'added', true), st(decomposed, 'added', false), st(composed, 'modified', false)]);
    expect(entries.map((e) => [e.path, e.status, e.staged])).toEqual([
      [composed, 'modified', 'partial'],
      [decomposed, 'added', 'no'],
    ]);
  });

  const tree: [string, string[], Set<string>, string[]][] = [
    ['a lone chain is one folder', ['src/a/b/c.txt', 'src/a/b/d.txt'], new Set(), ['0 d:src/a/b src/a/b', '1 f:src/a/b/c.txt c.txt', '1 f:src/a/b/d.txt d.txt']],
    [
      'folders before files, then by name',
      ['z.txt', 'lib/b.ts', 'lib/sub/k.ts', 'a.txt', 'lib/a.ts'],
      new Set(),
      ['0 d:lib lib', '1 d:lib/sub sub', '2 f:lib/sub/k.ts k.ts', '1 f:lib/a.ts a.ts', '1 f:lib/b.ts b.ts', '0 f:a.txt a.txt', '0 f:z.txt z.txt'],
    ],
    ['a chain below a branching folder compresses too', ['x/y/z/f', 'x/g'], new Set(), ['0 d:x x', '1 d:x/y/z y/z', '2 f:x/y/z/f f', '1 f:x/g g']],
    ['a collapsed folder hides its descendants', ['x/y/z/f', 'x/g', 'h'], new Set(['x']), ['0 d:x x', '0 f:h h']],
    ['backslash folders split as well', ['w\\v\\f.txt', 'w\\u.txt'], new Set(), ['0 d:w w', '1 d:w/v v', '2 f:w\\v\\f.txt f.txt', '1 f:w\\u.txt u.txt']],
  ];
  it.each(tree)('%s', (_n, paths, collapsed, rows) => {
    const entries = buildEntries(paths.map((p) => st(p, 'modified', false)));
    const shown = visibleRows(buildTree(entries), collapsed).map(
      (r) => `${r.depth} ${rowKey(r)} ${r.node.kind === 'folder' ? r.node.name : r.node.entry.name}`,
    );
    expect(shown).toEqual(rows);
  });

  it('lists flat rows at depth 0 in path order', () => {
    expect(flatRows(buildEntries([st('b/c', 'added', false), st('a', 'added', false)])).map((r) => `${r.depth}${rowKey(r)}`)).toEqual(['0f:a', '0f:b/c']);
  });
});

describe('selection upkeep', () => {
  const changes = [st('a', 'modified', true), st('b', 'modified', false), st('c', 'modified', true), st('c', 'modified', false)];
  const cases: [string, { path: string; staged: boolean } | null, { path: string; staged: boolean } | null][] = [
    ['kept when the pair is there', { path: 'c', staged: false }, { path: 'c', staged: false }],
    ['moves to the staged side', { path: 'a', staged: false }, { path: 'a', staged: true }],
    ['moves to the working side', { path: 'b', staged: true }, { path: 'b', staged: false }],
    ['cleared when the path is gone', { path: 'gone', staged: false }, null],
    ['nothing stays nothing', null, null],
  ];
  it.each(cases)('%s', (_n, before, after) => expect(keepSelection(before, changes)).toEqual(after));
});

describe('explorer model in slices', () => {
  // More records than one stride, out of order, some paths on both sides.
  const changes = Array.from({ length: 3000 }, (_, i) => {
    const j = i % 2000;
    return st(`d${(j * 7) % 13}/s${j % 5}/f${j}.txt`, i < 2000 ? 'added' : 'modified', (j % 3 === 0) === i < 2000);
  });
  const sliced = (asTree: boolean, previous?: ExplorerModel) => {
    let model: ExplorerModel | undefined;
    const clock = { now: () => 0, later: (run: () => void) => run() };
    runSliced(explorerModelSteps(changes, asTree, previous), (m) => (model = m), clock, 0);
    return model!;
  };

  it('builds what the single calls build, and keeps the parts a switch of form does not change', () => {
    const tree = sliced(true);
    const entries = buildEntries(changes);
    expect(tree.entries).toEqual(entries);
    expect(tree.entries.some((e) => e.staged === 'partial')).toBe(true);
    expect(tree.counts).toEqual(explorerCounts(entries));
    expect(modelRows(tree, new Set(['d3']))).toEqual(visibleRows(buildTree(entries), new Set(['d3'])));
    expect(tree.tree!.folders).toEqual(folderStates(buildTree(entries)));
    const flat = sliced(false, tree);
    expect(flat.entries).toBe(tree.entries);
    expect(flat.tree).toBe(tree.tree);
    expect(modelRows(flat, new Set())).toEqual(flatRows(entries));
  });
});

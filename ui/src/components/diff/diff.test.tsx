import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { DiffLineDto, FileDiffDto } from '../../api/types';
import { giveElementsSize } from '../../test/sizes';
import { settingsStore } from '../../stores/settings';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { buildRows, diffKey, fitsOneLine, isLargeDiff, longestLines, pairLines, wrappedRowHeight, type DiffRow } from './diffRows';
import { highlight } from './syntax';
import { DiffPane } from './DiffPane';
import { spinnerDelayMs } from '../useDelayedFlag';
import { FileListDiff } from './FileListDiff';

const line = (kind: DiffLineDto['kind'], content: string, n = 1): DiffLineDto => ({
  kind,
  content,
  oldLineno: kind === 'add' ? null : n,
  newLineno: kind === 'del' ? null : n,
});
const file = (path: string, lines: DiffLineDto[], extra: Partial<FileDiffDto> = {}): FileDiffDto => ({
  path,
  isBinary: false,
  isTruncated: false,
  hunks: lines.length ? [{ header: '@@ -1 +1 @@', lines }] : [],
  ...extra,
});
const lines = (n: number, content = 'x') => Array.from({ length: n }, (_, i) => line('add', content, i + 1));

describe('large-diff gate', () => {
  const cases: [string, FileDiffDto[], boolean][] = [
    ['exactly 2000 lines render', [file('a.txt', lines(2000))], false],
    ['2001 lines are gated', [file('a.txt', lines(2000)), file('b.txt', lines(1))], true],
    ['one line of 600,000 one-byte characters', [file('a.txt', [line('add', 'a'.repeat(600_000))])], true],
    ['180,000 three-byte characters', [file('a.txt', [line('add', '€'.repeat(180_000))])], true],
    ['exactly 524,288 bytes render', [file('a.txt', [line('add', 'a'.repeat(524_288))])], false],
    ['a surrogate pair counts as four bytes', [file('a.txt', [line('add', '😀'.repeat(131_073))])], true],
    ['a truncated file, however small', [file('a.txt', [line('add', 'x')], { isTruncated: true })], true],
    ['nothing at all', [], false],
  ];
  it.each(cases)('%s', (_n, files, large) => expect(isLargeDiff(files)).toBe(large));
});

describe('widest line of each side', () => {
  const cases: [string, DiffLineDto[], { old: number; new: number }][] = [
    ['a context line stands on both sides', [line('context', 'abcd')], { old: 4, new: 4 }],
    ['a removed line widens only the old side', [line('del', 'o'.repeat(400)), line('add', 'short')], { old: 400, new: 5 }],
    ['an added line widens only the new side', [line('context', 'ab'), line('add', 'x'.repeat(90))], { old: 2, new: 90 }],
    ['a tab counts as four', [line('del', 'abc'), line('add', '\tab')], { old: 3, new: 6 }],
  ];
  it.each(cases)('%s', (_n, ls, want) => expect(longestLines([file('a.txt', ls)])).toEqual(want));
});

describe('display rows', () => {
  it('pairs a run of changes side by side and keeps context on both sides', () => {
    const rows = pairLines([line('context', 'c', 1), line('del', 'd1'), line('del', 'd2'), line('del', 'd3'), line('add', 'a1'), line('context', 'e', 5)]);
    expect(rows.map((r) => [r.old?.content ?? null, r.new?.content ?? null])).toEqual([
      ['c', 'c'],
      ['d1', 'a1'],
      ['d2', null],
      ['d3', null],
      ['e', 'e'],
    ]);
  });

  const a = file('a.ts', [line('context', 'x')]);
  const b = file('b.bin', [], { isBinary: true, hunks: [{ header: 'h', lines: [line('add', 'never')] }] });
  const cases: [string, FileDiffDto[], boolean, string[]][] = [
    ['titled single file has no header', [a], true, ['hunk', 'line']],
    ['untitled single file has its header', [a], false, ['file', 'hunk', 'line']],
    ['titled two files each have a header', [a, a], true, ['file', 'hunk', 'line', 'file', 'hunk', 'line']],
    ['a binary file shows only its notice', [b], false, ['file', 'binary']],
  ];
  it.each(cases)('%s', (_n, files, titled, kinds) => expect(buildRows(files, 'unified', titled).map((r) => r.t)).toEqual(kinds));

  // With 10 cells to a line: [row, fits one line, expected height before measuring].
  const srow = (old: string | null, now: string | null): DiffRow => ({
    t: 'srow',
    path: 'a',
    row: { old: old === null ? null : line('del', old), new: now === null ? null : line('add', now) },
  });
  const unified = (content: string): DiffRow => ({ t: 'line', path: 'a', line: line('add', content) });
  const fits: [string, DiffRow, boolean, number][] = [
    ['nine characters and the marker', unified('123456789'), true, 21],
    ['ten characters and the marker', unified('1234567890'), false, 42],
    ['a tab counts as four cells', unified('\tabcde'), true, 21],
    ['two tabs and two characters are past ten', unified('\t\tab'), false, 42],
    ['non-ASCII is measured', unified('ñ'), false, 21],
    ['a control character is measured', unified('a\rb'), false, 21],
    ['side by side, no marker: ten fit', srow('1234567890', 'x'), true, 21],
    ['side by side, the wider side counts', srow('x', '1234567890123456789012'), false, 63],
    ['side by side with an empty side', srow(null, 'abc'), true, 21],
    ['a hunk header never wraps', { t: 'hunk', header: 'x'.repeat(50) }, true, 28],
    ['a file header never wraps', { t: 'file', path: 'x'.repeat(50) }, true, 21],
    ['the binary notice is measured', { t: 'binary' }, false, 21],
  ];
  it.each(fits)('wrapped: %s', (_n, row, one, height) => {
    expect(fitsOneLine(row, 10)).toBe(one);
    expect(wrappedRowHeight(row, 10)).toBe(height);
  });
  it('measures every line while the fit is not known', () => {
    expect(fitsOneLine(unified('a'), 0)).toBe(false);
    expect(fitsOneLine({ t: 'hunk', header: 'h' }, 0)).toBe(true);
    expect(wrappedRowHeight(unified('a'.repeat(100)), 0)).toBe(21);
  });

  it('keys the content by paths, hunk counts and the total of lines', () => {
    expect(diffKey([file('a', lines(3)), file('b', [])])).toBe('a#1|b#0#3');
  });
});

describe('syntax colouring', () => {
  const cases: [string, string, [string, string | null][]][] = [
    ['a.txt', 'const x = 1', [['const x = 1', null]]],
    ['Makefile', 'if x', [['if x', null]]],
    ['a.py', "s = '#x' # c", [['s = ', null], ["'#x'", 'syn-string'], [' # c', 'syn-comment']]],
    ['A.TS', 'return 4.5;', [['return', 'syn-keyword'], [' ', null], ['4.5', 'syn-number'], [';', null]]],
    ['a.py', "x = 'a#b'", [['x = ', null], ["'a#b'", 'syn-string']]],
    ['a.rs', 'letx', [['letx', null]]],
    ['a.js', '', [['', null]]],
  ];
  it.each(cases)('%s: %s', (path, text, segments) =>
    expect(highlight(path, text).map((s) => [s.text, s.cls])).toEqual(segments),
  );
});

describe('the viewer', () => {
  let root: HTMLElement;
  let restore: () => void;
  beforeEach(() => {
    localStorage.clear();
    settingsStore.set({ language: 'es' });
    uiPrefsStore.set({ diffLayout: 'unified', diffWrap: false, diffContext: 3 });
    restore = giveElementsSize(1000, 600);
    root = document.createElement('div');
    document.body.appendChild(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    restore();
  });
  const show = (vnode: preact.VNode) => act(() => render(vnode, root));
  const button = (label: string) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)!;

  it('gates a large diff until asked, and again when the content changes', async () => {
    const big = [file('a.txt', lines(2001))];
    await show(<DiffPane files={big} title="a.txt" />);
    expect(root.querySelector('.diff-gate')).not.toBeNull();
    expect(root.querySelectorAll('.diff-line').length).toBe(0);
    await act(() => button('Mostrar de todas formas').click());
    expect(root.querySelector('.diff-gate')).toBeNull();
    const drawn = root.querySelectorAll('.diff-line').length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(100);
    await show(<DiffPane files={[file('a.txt', lines(2002))]} title="a.txt" />);
    expect(root.querySelector('.diff-gate')).not.toBeNull();
  });

  it('shows the placeholder, the spinner once a read is slow, and the side-by-side cells', async () => {
    await show(<DiffPane files={[]} />);
    expect(root.textContent).toBe('Sin diff');
    await show(<DiffPane files={[]} loading placeholder="Nada" />);
    expect(root.textContent).toBe('');
    await act(() => new Promise((done) => setTimeout(done, spinnerDelayMs + 20)));
    expect(root.textContent).toContain('Cargando');
    await act(() => uiPrefsStore.setDiffLayout('split'));
    await show(<DiffPane files={[file('a.ts', [line('del', 'old'), line('context', 'same', 2)])]} />);
    const cells = [...root.querySelectorAll('.diff-cell')].map((c) => c.className);
    expect(cells).toEqual(['diff-cell del', 'diff-cell empty', 'diff-cell', 'diff-cell']);
    expect(localStorage.getItem('tarnwick.diffLayout')).toBe('split');
  });

  it('draws a carriage return as its sign, so a change of line endings alone shows', async () => {
    await show(<DiffPane files={[file('a.txt', [line('del', 'one\r'), line('add', 'one', 1)])]} />);
    const texts = [...root.querySelectorAll('.diff-line .diff-code')].map((c) => c.textContent);
    expect(texts).toEqual(['-one\u240d', '+one']);
    expect(root.querySelectorAll('.diff-cr').length).toBe(1);
  });

  it('lists changed files with their counts and selects by click or key', async () => {
    const picked: string[] = [];
    const files = [
      { path: 'src\\win\\a.c', status: 'modified', additions: 2, deletions: 0 },
      { path: 'b.txt', status: 'weird', additions: 0, deletions: 0 },
    ];
    await show(<FileListDiff files={files} selected="b.txt" diff={null} onSelect={(p) => picked.push(p)} />);
    const rows = [...root.querySelectorAll<HTMLElement>('.cfile-row')];
    expect(rows.map((r) => r.textContent)).toEqual(['a.c+2', 'b.txt']);
    expect(rows[1].getAttribute('aria-pressed')).toBe('true');
    expect(root.querySelector('.fstat.other')).not.toBeNull();
    await act(() => rows[0].click());
    await act(() => {
      rows[1].dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(picked).toEqual(['src\\win\\a.c', 'b.txt']);
    expect(root.querySelector('.diff-placeholder')!.textContent).toBe('Selecciona un archivo');
  });

  it.each([
    ['es', ['3 líneas', '10 líneas', '20 líneas', 'Archivo completo']],
    ['en', ['3 lines', '10 lines', '20 lines', 'Whole file']],
    ['fr', ['3 lignes', '10 lignes', '20 lignes', 'Fichier complet']],
  ] as const)('names the context choices in the interface language (%s), and each layout button by its tooltip', async (language, labels) => {
    settingsStore.set({ language });
    await show(<DiffPane files={[]} title="a.txt" />);
    expect([...root.querySelectorAll('.diff-context option')].map((o) => o.textContent)).toEqual(labels);
    for (const seg of root.querySelectorAll<HTMLElement>('.diff-layout .seg')) expect(seg.title).toBe(seg.textContent);
  });
});

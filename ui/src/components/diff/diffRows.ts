// The diff viewer's pure side: the key of the content shown, the large-diff judgement, the
// counts and the flat list of display rows (unified lines or side-by-side pairs).
import type { DiffLineDto, FileDiffDto } from '../../api/types';

export type DiffLayout = 'unified' | 'split';

export interface SplitRow {
  old: DiffLineDto | null;
  new: DiffLineDto | null;
}

export type DiffRow =
  | { t: 'file'; path: string }
  | { t: 'binary' }
  | { t: 'hunk'; header: string }
  | { t: 'line'; line: DiffLineDto; path: string }
  | { t: 'srow'; row: SplitRow; path: string };

export const maxShownLines = 2000;
export const maxShownBytes = 512 * 1024;

export function diffKey(files: readonly FileDiffDto[]): string {
  let total = 0;
  const parts = files.map((f) => {
    for (const h of f.hunks) total += h.lines.length;
    return `${f.path}#${f.hunks.length}`;
  });
  return `${parts.join('|')}#${total}`;
}

// Bytes the text takes in UTF-8; a surrogate pair is one code point of four bytes.
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

// A diff is large when a file was cut by the back end, or past 2000 lines or 512 KiB of
// line text; the walk stops at the first limit passed.
export function isLargeDiff(files: readonly FileDiffDto[]): boolean {
  if (files.some((f) => f.isTruncated)) return true;
  let lines = 0;
  let bytes = 0;
  for (const f of files) {
    for (const h of f.hunks) {
      for (const l of h.lines) {
        lines++;
        bytes += utf8Length(l.content);
        if (lines > maxShownLines || bytes > maxShownBytes) return true;
      }
    }
  }
  return false;
}

export function hasContent(files: readonly FileDiffDto[]): boolean {
  return files.some((f) => f.isBinary || f.hunks.length > 0);
}

export function lineCounts(files: readonly FileDiffDto[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const f of files) {
    for (const h of f.hunks) {
      for (const l of h.lines) {
        if (l.kind === 'add') added++;
        else if (l.kind === 'del') removed++;
      }
    }
  }
  return { added, removed };
}

// Side-by-side pairing of one hunk: a context line stands on both sides; a run of changes
// pairs its i-th deletion with its i-th addition.
export function pairLines(lines: readonly DiffLineDto[]): SplitRow[] {
  const rows: SplitRow[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.kind === 'context') {
      rows.push({ old: line, new: line });
      i++;
      continue;
    }
    const dels: DiffLineDto[] = [];
    const adds: DiffLineDto[] = [];
    while (i < lines.length && lines[i].kind !== 'context') {
      (lines[i].kind === 'del' ? dels : adds).push(lines[i]);
      i++;
    }
    const n = Math.max(dels.length, adds.length);
    for (let k = 0; k < n; k++) rows.push({ old: dels[k] ?? null, new: adds[k] ?? null });
  }
  return rows;
}

export function buildRows(files: readonly FileDiffDto[], layout: DiffLayout, titled: boolean): DiffRow[] {
  const rows: DiffRow[] = [];
  const headers = !(titled && files.length === 1);
  for (const f of files) {
    if (headers) rows.push({ t: 'file', path: f.path });
    if (f.isBinary) {
      rows.push({ t: 'binary' });
      continue;
    }
    for (const h of f.hunks) {
      rows.push({ t: 'hunk', header: h.header });
      if (layout === 'unified') {
        for (const line of h.lines) rows.push({ t: 'line', line, path: f.path });
      } else {
        for (const row of pairLines(h.lines)) rows.push({ t: 'srow', row, path: f.path });
      }
    }
  }
  return rows;
}

export const rowHeight = (row: DiffRow) => (row.t === 'hunk' ? 28 : 21);

// The cells of monospace text a line takes at most (a tab as four), or null when it holds
// anything but printable ASCII and tabs, whose width its length does not tell.
export function cellsAtMost(text: string): number | null {
  let cells = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 9) cells += 4;
    else if (c >= 0x20 && c < 0x7f) cells++;
    else return null;
  }
  return cells;
}

// The cells of a row's widest text as drawn (a unified line with its marker), or null when
// that cannot be told; headers and the binary notice are not code.
function rowCells(row: DiffRow): number | null {
  switch (row.t) {
    case 'file':
    case 'hunk':
    case 'binary':
      return null;
    case 'line': {
      const n = cellsAtMost(row.line.content);
      return n === null ? null : n + 1;
    }
    case 'srow': {
      const old = row.row.old ? cellsAtMost(row.row.old.content) : 0;
      const now = row.row.new ? cellsAtMost(row.row.new.content) : 0;
      return old === null || now === null ? null : Math.max(old, now);
    }
    default: {
      const never: never = row;
      return never;
    }
  }
}

// Whether a row of wrapped lines surely stays one line when `cells` cells of text fit on one
// (0 when not known): the headers never wrap; a line must be short enough by its length.
export function fitsOneLine(row: DiffRow, cells: number): boolean {
  if (row.t === 'file' || row.t === 'hunk') return true;
  const n = cells > 0 ? rowCells(row) : null;
  return n !== null && n <= cells;
}

// The height a row of wrapped lines is expected to have before it is measured.
export function wrappedRowHeight(row: DiffRow, cells: number): number {
  const n = cells > 0 ? rowCells(row) : null;
  return n === null || n <= cells ? rowHeight(row) : 21 * Math.ceil(n / cells);
}

// The widest line of each side of the diff in characters (a tab counts as four): the old side
// holds the context and removed lines, the new side the context and added ones. Unified, the
// rows are as wide as the wider side; side by side, each side scrolls its own lines.
export function longestLines(files: readonly FileDiffDto[]): { old: number; new: number } {
  let old = 0;
  let now = 0;
  for (const f of files) {
    for (const h of f.hunks) {
      for (const l of h.lines) {
        const n = l.content.length;
        const onOld = l.kind !== 'add' && n > old;
        const onNew = l.kind !== 'del' && n > now;
        if (!onOld && !onNew) continue;
        let tabs = 0;
        for (let i = l.content.indexOf('\t'); i >= 0; i = l.content.indexOf('\t', i + 1)) tabs++;
        const cells = n + tabs * 3;
        if (onOld) old = Math.max(old, cells);
        if (onNew) now = Math.max(now, cells);
      }
    }
  }
  return { old, new: now };
}

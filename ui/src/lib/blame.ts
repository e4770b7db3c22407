// Blame lines grouped into blocks of one commit, their age colours and the rows the list
// draws.
import type { BlameLine, BlameReply } from '../api/types';

export interface BlameBlock {
  oid: string;
  shortOid: string;
  author: string;
  time: number;
  summary: string;
  start: number;
  lines: BlameLine[];
}

export type BlameItem =
  | { kind: 'head'; key: string; block: BlameBlock; age: number }
  | { kind: 'card'; key: string; block: BlameBlock }
  | { kind: 'line'; key: string; line: BlameLine; age: number; uncommitted: boolean };

// Consecutive lines of one commit make one block; the same commit further down opens another.
export function groupBlame(reply: BlameReply): BlameBlock[] {
  const blocks: BlameBlock[] = [];
  let last: BlameBlock | null = null;
  let lastCommit = -1;
  reply.lines.forEach((content, i) => {
    const line = { lineno: i + 1, content };
    const commit = reply.lineCommits[i];
    if (last !== null && commit === lastCommit) {
      last.lines.push(line);
      return;
    }
    const c = reply.commits[commit];
    last = { oid: c.oid, shortOid: c.shortOid, author: c.author, time: c.time, summary: c.summary, start: line.lineno, lines: [line] };
    lastCommit = commit;
    blocks.push(last);
  });
  return blocks;
}

// 0 for the newest committed block (and for uncommitted ones), 1 for the oldest.
export function blockAges(blocks: readonly BlameBlock[]): number[] {
  let newest = -Infinity;
  let oldest = Infinity;
  for (const b of blocks) {
    if (b.oid === '') continue;
    if (b.time > newest) newest = b.time;
    if (b.time < oldest) oldest = b.time;
  }
  const span = newest - oldest;
  return blocks.map((b) => (b.oid === '' || !(span > 0) ? 0 : (newest - b.time) / span));
}

// The border and background of a block, from the accent's "r, g, b" triple (or amber for
// lines not yet committed).
export function blockColours(age: number, uncommitted: boolean, accentRgb: string, amberRgb: string) {
  if (uncommitted) return { border: `rgba(${amberRgb}, 0.8)`, background: `rgba(${amberRgb}, 0.1)` };
  const fresh = 1 - age;
  return {
    border: `rgba(${accentRgb}, ${(0.25 + 0.6 * fresh).toFixed(2)})`,
    background: `rgba(${accentRgb}, ${(0.03 + 0.12 * fresh).toFixed(3)})`,
  };
}

// Each block's head, a card under every block of the expanded commit, then its lines.
export function blameItems(blocks: readonly BlameBlock[], ages: readonly number[], expanded: string | null): BlameItem[] {
  const items: BlameItem[] = [];
  blocks.forEach((block, i) => {
    const age = ages[i];
    items.push({ kind: 'head', key: `head:${block.oid}:${block.start}`, block, age });
    if (block.oid !== '' && block.oid === expanded) {
      items.push({ kind: 'card', key: `card:${block.oid}:${block.start}`, block });
    }
    const uncommitted = block.oid === '';
    for (const line of block.lines) items.push({ kind: 'line', key: `line:${line.lineno}`, line, age, uncommitted });
  });
  return items;
}

export const blameRowHeight = { head: 26, card: 96, line: 20 } as const;

// The back end blames at most this many lines of a file, the first ones: an answer that
// long may have been cut, and the view says so.
export const blameLineLimit = 4000;

import { describe, expect, it } from 'vitest';
import type { BlameReply } from '../api/types';
import { blameItems, blockAges, blockColours, groupBlame } from './blame';

// A reply from a compact description: each letter is the commit of one line, "-" uncommitted;
// commit a is the oldest. Each commit is named once, in the order of its first line, as the
// back end names them.
const times: Record<string, number> = { a: 1000, b: 2000, c: 3000 };
function lines(spec: string): BlameReply {
  const reply: BlameReply = { commits: [], lineCommits: [], lines: [] };
  const places = new Map<string, number>();
  [...spec].forEach((c, i) => {
    if (!places.has(c)) {
      places.set(c, reply.commits.length);
      reply.commits.push({
        oid: c === '-' ? '' : c.repeat(40),
        shortOid: c === '-' ? '' : c.repeat(7),
        author: c === '-' ? '' : `author ${c}`,
        time: c === '-' ? 0 : times[c],
        summary: c === '-' ? '' : `commit ${c}`,
      });
    }
    reply.lineCommits.push(places.get(c)!);
    reply.lines.push(`line ${i + 1}`);
  });
  return reply;
}

describe('blame blocks', () => {
  const cases: [string, string, [string, number, number][], number[]][] = [
    // description, lines, blocks as [commit, start, line count], ages
    ['one commit gives one block of age 0', 'aaa', [['a', 1, 3]], [0]],
    ['runs of one commit split by another are two blocks', 'aabaa', [['a', 1, 2], ['b', 3, 1], ['a', 4, 2]], [1, 0, 1]],
    ['ages spread between newest and oldest', 'abc', [['a', 1, 1], ['b', 2, 1], ['c', 3, 1]], [1, 0.5, 0]],
    ['uncommitted lines are age 0 and ignored for the span', 'a--b', [['a', 1, 1], ['-', 2, 2], ['b', 4, 1]], [1, 0, 0]],
    ['only uncommitted lines', '--', [['-', 1, 2]], [0]],
    ['an empty file has no blocks', '', [], []],
  ];
  it.each(cases)('%s', (_name, spec, expected, ages) => {
    const blocks = groupBlame(lines(spec));
    expect(blocks.map((b) => [b.oid === '' ? '-' : b.oid[0], b.start, b.lines.length])).toEqual(expected);
    expect(blockAges(blocks)).toEqual(ages);
  });

  it("gives each block its commit's details and its lines' numbers and texts", () => {
    const blocks = groupBlame(lines('ab-a'));
    expect(blocks.map((b) => [b.shortOid, b.author, b.time, b.summary])).toEqual([
      ['aaaaaaa', 'author a', 1000, 'commit a'],
      ['bbbbbbb', 'author b', 2000, 'commit b'],
      ['', '', 0, ''],
      ['aaaaaaa', 'author a', 1000, 'commit a'],
    ]);
    expect(blocks[3].lines).toEqual([{ lineno: 4, content: 'line 4' }]);
  });

  it('colours the newest strongest, the oldest faintest and uncommitted lines amber', () => {
    const cases: [number, boolean, string, string][] = [
      [0, false, 'rgba(1, 2, 3, 0.85)', 'rgba(1, 2, 3, 0.150)'],
      [1, false, 'rgba(1, 2, 3, 0.25)', 'rgba(1, 2, 3, 0.030)'],
      [0.5, false, 'rgba(1, 2, 3, 0.55)', 'rgba(1, 2, 3, 0.090)'],
      [0, true, 'rgba(9, 8, 7, 0.8)', 'rgba(9, 8, 7, 0.1)'],
    ];
    for (const [age, uncommitted, border, background] of cases) {
      expect(blockColours(age, uncommitted, '1, 2, 3', '9, 8, 7')).toEqual({ border, background });
    }
  });

  it('opens a card under every block of the expanded commit, never for uncommitted ones', () => {
    const blocks = groupBlame(lines('ab-a'));
    const ages = blockAges(blocks);
    const keys = (expanded: string | null) => blameItems(blocks, ages, expanded).map((i) => i.key);
    const a = 'a'.repeat(40);
    const b = 'b'.repeat(40);
    expect(keys(null)).toEqual([`head:${a}:1`, 'line:1', `head:${b}:2`, 'line:2', 'head::3', 'line:3', `head:${a}:4`, 'line:4']);
    expect(keys(a)).toEqual([
      `head:${a}:1`, `card:${a}:1`, 'line:1', `head:${b}:2`, 'line:2', 'head::3', 'line:3', `head:${a}:4`, `card:${a}:4`, 'line:4',
    ]);
    expect(keys('')).toEqual(keys(null));
  });
});

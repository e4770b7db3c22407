import { describe, expect, it } from 'vitest';
import { fencedBlocks, parseResolutionBlock } from './resolution';

const fence = (label: string, body: string, ticks = '````') => `${ticks}${label}\n${body}${ticks}\n`;

describe('parseResolutionBlock', () => {
  const cases: [string, string, string | null][] = [
    ['one labelled block', `Here.\n${fence('tarnwick-resolution', 'a\nb\n')}Done.`, 'a\nb\n'],
    ['a labelled block wins over any number of others', `${fence('ts', 'x\n')}${fence(' tarnwick-resolution ', 'keep\n')}${fence('', 'y\n')}`, 'keep\n'],
    ['two labelled blocks', `${fence('tarnwick-resolution', 'a\n')}${fence('tarnwick-resolution', 'b\n')}`, null],
    ['two unlabelled blocks', `${fence('', 'a\n', '```')}${fence('js', 'b\n', '```')}`, null],
    ['no block at all', 'Just prose, no code.', null],
    ['a single unlabelled block', fence('', 'only\n', '```'), 'only\n'],
    ['a tilde fence', '~~~\nt\n~~~', 't\n'],
    ['label case counts: Tarnwick-Resolution is just another block', `${fence('Tarnwick-Resolution', 'a\n')}${fence('', 'b\n')}`, null],
    ['diff label', fence('diff', '+a\n'), null],
    ['Patch label in capitals', fence('PATCH', '+a\n'), null],
    ['diff followed by a non-word character', fence('diff-ts', '+a\n'), null],
    ['a label beginning with diffs is not a patch', fence('diffs', 'a\n'), 'a\n'],
    ['seven equals signs left in the content', fence('', 'a\n=======\nb\n'), null],
    ['seven < with a branch name', fence('', '<<<<<<< HEAD\na\n'), null],
    ['seven > at the end of the text', fence('', 'a\n>>>>>>>\n'), null],
    ['seven | (diff3 base marker)', fence('', '||||||| base\n'), null],
    ['eight equals signs are content', fence('', '========\n'), '========\n'],
    ['an indented marker is content', fence('', ' =======\n'), ' =======\n'],
    ['a block closed at once is an empty answer', '```\n```\n', ''],
    ['four backticks are not closed by three', '````\na\n```\nb\n````\n', 'a\n```\nb\n'],
    ['the closing line may carry spaces and a CR', '```\r\na\r\n```  \r\nafter', 'a\r\n'],
    ['an opener at the end of the text opens nothing', 'text\n```', null],
    ['an unclosed opener opens nothing, a later block still counts', '```js\nnever closed\n~~~\nz\n~~~\n', 'z\n'],
  ];
  it.each(cases)('%s', (_name, reply, expected) => {
    expect(parseResolutionBlock(reply)).toBe(expected);
  });
});

describe('fencedBlocks', () => {
  it('finds blocks left to right without overlap, an indented fence included', () => {
    const text = 'a\n  ```one\n1\n```\n```\n2\n  ```\t\n';
    expect(fencedBlocks(text)).toEqual([
      { label: 'one', content: '1\n' },
      { label: '', content: '2\n' },
    ]);
  });
});

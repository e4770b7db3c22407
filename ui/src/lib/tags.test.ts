import { describe, expect, it } from 'vitest';
import type { TagInfo } from '../api/types';
import { filterTags, tagSelection, tagsRemote } from './tags';

const tag = (name: string): TagInfo => ({ name, targetOid: 'a'.repeat(40), shortOid: 'aaaaaaa', message: '', isAnnotated: false });
const tags = ['v1.0', 'Release-2', 'beta'].map(tag);

describe('tag list', () => {
  it('searches by containment, ignoring letter case', () => {
    const names = (search: string) => filterTags(tags, search).map((t) => t.name);
    expect(names('')).toEqual(['v1.0', 'Release-2', 'beta']);
    expect(names('RELEASE')).toEqual(['Release-2']);
    expect(names('e')).toEqual(['Release-2', 'beta']);
    expect(names('zzz')).toEqual([]);
  });

  const cases: [string, string, string | null, string | null][] = [
    ['keeps an existing selection hidden by the search', 'beta', 'v1.0', 'v1.0'],
    ['picks the first shown tag without a selection', 'e', null, 'Release-2'],
    ['replaces a selection that no longer exists', '', 'gone', 'v1.0'],
    ['falls back to the first tag when the search shows none', 'zzz', null, 'v1.0'],
  ];
  it.each(cases)('%s', (_name, search, selected, expected) => {
    expect(tagSelection(tags, filterTags(tags, search), selected)).toBe(expected);
  });

  it('has no selection without tags and uses origin without remotes', () => {
    expect(tagSelection([], [], 'v1')).toBeNull();
    expect(tagsRemote([])).toBe('origin');
    expect(tagsRemote([{ name: 'upstream', url: '' }, { name: 'origin', url: '' }])).toBe('upstream');
  });
});

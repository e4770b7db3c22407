import { describe, expect, it } from 'vitest';
import type { ReviewItem } from '../api/types';
import { lookupText } from '../i18n/lookup';
import { builtinReviewProfiles, findingLocation, mergeReviewProfiles, profileSlug, sortFindings } from './review';

const es = (key: string) => lookupText('es', key);
const en = (key: string) => lookupText('en', key);
const item = (severity: string, file = '', title = severity, line: number | null = null): ReviewItem => ({
  severity,
  file,
  line,
  title,
  detail: '',
});

describe('sortFindings', () => {
  const findings = [
    item('low', 'a.ts', 'low-a'),
    item('weird', 'b.ts', 'weird-b'),
    item('high', 'b.ts', 'high-b'),
    item('info', '', 'info-none'),
    item('medium', 'a.ts', 'medium-a'),
    item('high', 'a.ts', 'high-a'),
  ];
  const cases: [string, string | null, string[]][] = [
    ['no selection: by severity, equal ranks in reply order, unknown last', null, ['high-b', 'high-a', 'medium-a', 'low-a', 'info-none', 'weird-b']],
    ['selected file first, then the rest, each by severity', 'a.ts', ['high-a', 'medium-a', 'low-a', 'high-b', 'info-none', 'weird-b']],
    ['a selection matches the exact path only', 'src/a.ts', ['high-b', 'high-a', 'medium-a', 'low-a', 'info-none', 'weird-b']],
  ];
  it.each(cases)('%s', (_n, selected, titles) => {
    expect(sortFindings(findings, selected).map((f) => f.title)).toEqual(titles);
  });

  it('names the location by the last path segment and the line', () => {
    expect(findingLocation(item('high', 'src/deep/x.ts', 't', 12))).toBe('x.ts:12');
    expect(findingLocation(item('high', 'src/deep/x.ts'))).toBe('x.ts');
    expect(findingLocation(item('high', ''))).toBeNull();
  });
});

describe('review profiles', () => {
  it('offers the six built-ins in their order, named in the language of the moment', () => {
    const list = builtinReviewProfiles(es);
    expect(list.map((p) => p.id)).toEqual(['general', 'security', 'guidelines', 'performance', 'tests', 'lint']);
    expect(list.map((p) => p.name)).toEqual(['General', 'Seguridad', 'Lineamientos del proyecto', 'Rendimiento', 'Tests', 'Estilo y lint']);
    expect(list[0].instructions).toBe('');
    expect(builtinReviewProfiles(en)[1].name).not.toBe('Seguridad');
  });

  it('puts repository profiles first and hides the user or built-in profile with the same id', () => {
    const repo = [{ id: 'security', name: 'Team security', instructions: 'ours' }];
    const merged = mergeReviewProfiles(null, repo, es);
    expect(merged.map((p) => [p.id, p.name, p.scope])).toEqual([
      ['security', 'Team security', 'repo'],
      ['general', 'General', undefined],
      ['guidelines', 'Lineamientos del proyecto', undefined],
      ['performance', 'Rendimiento', undefined],
      ['tests', 'Tests', undefined],
      ['lint', 'Estilo y lint', undefined],
    ]);
    const mine = [{ id: 'mine', name: 'Mine', instructions: 'x' }];
    expect(mergeReviewProfiles(mine, [], es)).toEqual(mine);
    expect(mergeReviewProfiles([], [], es)).toHaveLength(6);
  });

  const slugs: [string, string][] = [
    ['Revisión de Seguridad', 'revision-de-seguridad'],
    ['Ñandú Ágil', 'nandu-agil'],
    ['¡¡¡***!!!', 'perfil'],
    ['  --Tests & Lint--  ', 'tests-lint'],
    ['x'.repeat(70), 'x'.repeat(64)],
  ];
  it.each(slugs)('slug of %j is %j', (name, slug) => {
    expect(profileSlug(name)).toBe(slug);
  });
});

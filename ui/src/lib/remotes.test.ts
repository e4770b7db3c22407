import { describe, expect, it } from 'vitest';
import { isSshRemote, isUnsafeFolderName, repoNameFromUrl } from './remotes';

describe('remote addresses in the sheets', () => {
  const ssh: [string, boolean][] = [
    ['git@example.com:team/app.git', true],
    ['SSH://git@example.com/team/app.git', true],
    ['https://user@example.com/team/app.git', false],
    ['https://example.com/team/app.git', false],
    ['/srv/git/app.git', false],
  ];
  it.each(ssh)('%s is ssh: %s', (url, expected) => expect(isSshRemote(url)).toBe(expected));

  const names: [string, string][] = [
    ['https://example.com/team/app.git', 'app'],
    ['git@example.com:team/app.git', 'app'],
    [' https://example.com/team/app/ ', 'app'],
    ['git@example.com:', ''],
    ['https://example.com/..', '..'],
    ['C:\\repos\\app.git', '\\repos\\app'],
  ];
  it.each(names)('%s clones into %s', (url, expected) => expect(repoNameFromUrl(url)).toBe(expected));

  it('refuses a folder name that leaves the chosen folder', () => {
    expect(['.', '..', 'a\\b', 'a/b', 'app', '', '...'].map(isUnsafeFolderName)).toEqual([true, true, true, true, false, false, false]);
  });
});

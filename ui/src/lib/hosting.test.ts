import { describe, expect, it } from 'vitest';
import { commitUrl, hostingServiceName, parseRemoteUrl, pullRequestUrl } from './hosting';
import { syncAction, updateFromDefault } from './sync';

describe('remote addresses', () => {
  const cases: [string, string | null][] = [
    ['git@github.com:owner/repo.git', 'github.com owner/repo'],
    ['  https://GitHub.com:8443/owner/repo/  ', 'github.com owner/repo'],
    ['ssh://git@gitlab.com/group/sub/proj.git', 'gitlab.com group/sub/proj'],
    ['git@ssh.dev.azure.com:v3/org/proj/repo', 'dev.azure.com org/proj/_git/repo'],
    ['git@vs-ssh.visualstudio.com:v3/org/proj/repo', 'dev.azure.com org/proj/_git/repo'],
    ['git@ssh.dev.azure.com:v3/org/proj', null],
    ['git@ssh.dev.azure.com:v2/org/proj/repo', null],
    ['https://org.visualstudio.com/DefaultCollection/proj/_git/repo', 'dev.azure.com org/proj/_git/repo'],
    ['https://org.visualstudio.com/proj/_git/repo', 'dev.azure.com org/proj/_git/repo'],
    ['/home/me/repos/project', null],
    ['C:\\repos\\project', null],
    ['host:path/without/user', null],
    ['https://github.com/.git', null],
    ['', null],
    ['not a url', null],
  ];
  it.each(cases)('%s', (url, expected) => {
    const p = parseRemoteUrl(url);
    expect(p ? `${p.host} ${p.repository}` : null).toBe(expected);
  });

  it('names only the four services', () => {
    expect(['git@github.com:a/b', 'https://gitlab.com/a/b', 'https://bitbucket.org/a/b', 'https://dev.azure.com/o/p/_git/r', 'https://example.com/a/b'].map(hostingServiceName)).toEqual([
      'GitHub',
      'GitLab',
      'Bitbucket',
      'Azure DevOps',
      null,
    ]);
  });
});

describe('hosting pages', () => {
  const cases: [string, string, string | null, string | null][] = [
    ['git@github.com:o/r.git', 'feature/x#1', 'main', 'https://github.com/o/r/compare/main...feature%2Fx%231?expand=1'],
    ['git@github.com:o/r.git', 'topic', null, 'https://github.com/o/r/compare/topic?expand=1'],
    ['https://gitlab.com/g/p.git', 'a b', 'main', 'https://gitlab.com/g/p/-/merge_requests/new?merge_request%5Bsource_branch%5D=a%20b&merge_request%5Btarget_branch%5D=main'],
    ['https://gitlab.com/g/p.git', 'topic', null, 'https://gitlab.com/g/p/-/merge_requests/new?merge_request%5Bsource_branch%5D=topic'],
    ['https://bitbucket.org/t/r', 'topic', 'dev', 'https://bitbucket.org/t/r/pull-requests/new?source=topic&dest=dev'],
    ['git@ssh.dev.azure.com:v3/o/p/r', 'topic', 'main', 'https://dev.azure.com/o/p/_git/r/pullrequestcreate?sourceRef=topic&targetRef=main'],
    ['git@github.com:o/r.git', '', 'main', null],
    ['https://example.com/o/r', 'topic', 'main', null],
  ];
  it.each(cases)('pull request on %s for %s', (url, branch, target, expected) => expect(pullRequestUrl(url, branch, target)).toBe(expected));

  it('builds each commit page', () => {
    expect(['git@github.com:o/r', 'https://gitlab.com/o/r', 'https://bitbucket.org/o/r', 'https://dev.azure.com/o/p/_git/r', 'https://example.com/o/r'].map((u) => commitUrl(u, 'abc'))).toEqual([
      'https://github.com/o/r/commit/abc',
      'https://gitlab.com/o/r/-/commit/abc',
      'https://bitbucket.org/o/r/commits/abc',
      'https://dev.azure.com/o/p/_git/r/commit/abc',
      null,
    ]);
    expect(commitUrl('git@github.com:o/r', '')).toBeNull();
  });
});

describe('sync action', () => {
  const s = (ahead: number, behind: number, hasUpstream = true) => ({ ahead, behind, hasUpstream });
  const cases: [string, boolean, ReturnType<typeof s> | null, boolean, boolean, string][] = [
    ['no remote', false, s(1, 1), false, false, 'none Sin remoto'],
    ['detached', true, s(0, 0), true, false, 'none HEAD detached'],
    ['status unread', true, null, false, false, 'fetch'],
    ['no upstream', true, s(0, 0, false), false, false, 'publish'],
    ['even', true, s(0, 0), false, false, 'fetch'],
    ['ahead', true, s(2, 0), false, false, 'push'],
    ['behind', true, s(0, 3), false, false, 'pull'],
    ['diverged after a rewrite', true, s(1, 3), false, true, 'forcePush'],
    ['diverged', true, s(1, 3), false, false, 'pullMerge'],
  ];
  it.each(cases)('%s', (_n, remote, status, detached, rewritten, expected) => {
    const r = syncAction(remote, status, detached, rewritten);
    expect(r.text ? `${r.action} ${r.text}` : r.action).toBe(expected);
  });
});

describe('update from the default branch', () => {
  const b = (name: string, hasRemote = false) => ({ name, isCurrent: false, hasRemote });
  const cases: [string, string | null, string | null, ReturnType<typeof b>[], string[], string | null][] = [
    ['on the default branch', 'main', 'main', [b('main')], ['origin'], null],
    ['no default', 'topic', null, [b('main')], ['origin'], null],
    ['remote copy first', 'topic', 'main', [b('main'), b('upstream/main')], ['origin', 'upstream'], 'upstream/main fetch'],
    ['local with a remote', 'topic', 'main', [b('main', true)], ['origin'], 'origin/main fetch'],
    ['local only', 'topic', 'main', [b('main')], ['origin'], 'main'],
    ['neither copy', 'topic', 'main', [b('topic')], ['origin'], null],
  ];
  it.each(cases)('%s', (_n, current, def, branches, remotes, expected) => {
    const r = updateFromDefault(current, def, branches, remotes);
    expect(r ? `${r.ref}${r.needsFetch ? ' fetch' : ''}` : null).toBe(expected);
  });
});

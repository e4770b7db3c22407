import { describe, expect, it } from 'vitest';
import { folderName, joinPath, stashBranch, stashTitle, worktreePath, worktreesFolder } from './paths';

describe('path and message rules', () => {
  const cases: [string, () => unknown, unknown][] = [
    ['folderName with closing separator', () => folderName('C:/work/repo/'), 'repo'],
    ['folderName with backslashes', () => folderName('C:\\work\\repo\\\\'), 'repo'],
    ['folderName without separator', () => folderName('repo'), 'repo'],
    ['joinPath never doubles the separator', () => joinPath('/w/repo-worktrees/', 'feat'), '/w/repo-worktrees/feat'],
    ['joinPath keeps a Windows folder style', () => joinPath('C:\\w\\x\\', 'feat'), 'C:\\w\\x\\feat'],
    ['joinPath mixed folder uses the backslash', () => joinPath('C:\\w/x//', 'f'), 'C:\\w/x\\f'],
    ['worktreesFolder', () => worktreesFolder('/w/repo/'), '/w/repo-worktrees'],
    ['worktreePath flattens the branch', () => worktreePath('/w/repo-worktrees', 'feat/a\\b'), '/w/repo-worktrees/feat-a-b'],
    ['worktreePath of a Windows key', () => worktreePath(worktreesFolder('C:/src/app/'), 'feature/login'), 'C:/src/app-worktrees/feature-login'],
    ['worktreePath in a chosen folder', () => worktreePath('D:\\wt', 'feature/login'), 'D:\\wt\\feature-login'],
    ['worktreePath never climbs with ..', () => worktreePath('/w/p', '..'), '/w/p/--'],
    ['worktreePath never names the parent', () => worktreePath('/w/p/', '.'), '/w/p/-'],
    ['worktreePath of an empty name', () => worktreePath('/w/p', ''), '/w/p/-'],
    ['worktreePath keeps dots inside a name', () => worktreePath('/w/p', '../x/..'), '/w/p/..-x-..'],
    ['stashBranch WIP', () => stashBranch('WIP on main: abc123 msg'), 'main'],
    ['stashBranch On', () => stashBranch('On feat/x: my note'), 'feat/x'],
    ['stashBranch without colon', () => stashBranch('On main'), null],
    ['stashBranch other text', () => stashBranch('autostash'), null],
    ['stashTitle of git\'s default message', () => stashTitle('WIP on main: 1a2b3c4 Fix the login', 'F'), '1a2b3c4 Fix the login'],
    ['stashTitle of a given message', () => stashTitle('On feat/x:  my note ', 'F'), 'my note'],
    ['stashTitle of an empty given message', () => stashTitle('On main: ', 'F'), 'F'],
    ['stashTitle of another message', () => stashTitle('autostash: before rebase', 'F'), 'autostash: before rebase'],
    ['stashTitle of an empty message', () => stashTitle('', 'F'), 'F'],
  ];
  it.each(cases)('%s', (_n, run, expected) => expect(run()).toEqual(expected));
});

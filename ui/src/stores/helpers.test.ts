import { describe, expect, it } from 'vitest';
import { copyText, folderName, joinPath, stashBranch, worktreePath, worktreesFolder } from './helpers';
import { installIpc } from '../test/ipc';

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
    ['stashBranch WIP', () => stashBranch('WIP on main: abc123 msg'), 'main'],
    ['stashBranch On', () => stashBranch('On feat/x: my note'), 'feat/x'],
    ['stashBranch without colon', () => stashBranch('On main'), null],
    ['stashBranch other text', () => stashBranch('autostash'), null],
  ];
  it.each(cases)('%s', (_n, run, expected) => expect(run()).toEqual(expected));
});

describe('copyText', () => {
  it('answers whether the clipboard took the text', async () => {
    const ipc = installIpc({ 'plugin:clipboard-manager|write_text': () => null });
    await expect(copyText('abc')).resolves.toBe(true);
    expect(ipc.calls[0].json).toBe('{"text":"abc"}');
    installIpc({
      'plugin:clipboard-manager|write_text': () => {
        throw 'clipboard unavailable';
      },
    });
    await expect(copyText('abc')).resolves.toBe(false);
  });
});

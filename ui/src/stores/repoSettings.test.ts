import { describe, expect, it } from 'vitest';
import { commandError, flush } from '../test/ipc';
import { openTestRepo, testRepo } from '../test/repoBackend';
import { makeRepoSettingsForm } from './repoSettings';

const stored = { remoteName: 'origin', remoteUrl: 'https://h/r.git', authorName: 'Ana', authorEmail: 'a@h', gitignore: 'build/\n' };

describe('repository settings form', () => {
  it('cannot save when the settings could not be read, so the ignore file is never emptied', async () => {
    const page = await openTestRepo({
      repository_settings: () => {
        throw commandError('config unreadable');
      },
      save_repository_settings: () => null,
    });
    const form = makeRepoSettingsForm(testRepo, page);
    await form.load();
    expect(page.errors()).toEqual(['config unreadable']);
    expect(form.s.form.value.remoteName).toBe('origin');
    expect(form.canSave.value).toBe(false);
    expect(await form.save()).toBe(false);
    expect(page.count('save_repository_settings')).toBe(0);
  });

  const cases: [string, Partial<typeof stored>, boolean][] = [
    ['the read settings', {}, true],
    ['a URL without a remote name', { remoteName: '  ' }, false],
    ['no URL and no remote name', { remoteName: '', remoteUrl: ' ' }, true],
  ];
  it.each(cases)('saving %s is allowed: %s', async (_name, edits, allowed) => {
    const page = await openTestRepo({ repository_settings: () => stored });
    const form = makeRepoSettingsForm(testRepo, page);
    await form.load();
    for (const [k, v] of Object.entries(edits)) form.edit(k as keyof typeof stored, v);
    expect(form.canSave.value).toBe(allowed);
  });

  it('sends the whole form as typed, closes the sheet and refreshes', async () => {
    const page = await openTestRepo({ repository_settings: () => stored, save_repository_settings: () => null });
    page.sheets.open({ kind: 'repoSettings' });
    const form = makeRepoSettingsForm(testRepo, page);
    await form.load();
    form.setTab('config');
    form.edit('authorName', '  Bea ');
    form.setTab('ignored');
    form.edit('gitignore', 'dist/\n');
    const heads = page.count('head_oid');
    expect(await form.save()).toBe(true);
    await flush();
    expect(page.sheets.s.sheet.value).toBeNull();
    expect(page.argsOf('save_repository_settings')).toEqual([
      { repo: testRepo, settings: { ...stored, authorName: '  Bea ', gitignore: 'dist/\n' } },
    ]);
    expect(page.count('head_oid')).toBe(heads + 1);
    expect(page.toasts.get().toasts.map((x) => x.message)).toEqual(['Repository Settings guardados']);
  });
});

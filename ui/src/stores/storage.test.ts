import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFlag, readJson, readNumber, readText, writeText } from './storage';
import { makeSettingsStore } from './settings';
import { makeUiPrefsStore, readSplit } from './uiPrefs';
import { makeReviewProfileStore } from './reviewProfiles';
import { makeExternalToolsStore } from './externalTools';
import { installIpc } from '../test/ipc';

const put = (name: string, value: string) => localStorage.setItem(`tarnwick.${name}`, value);

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('storage readers', () => {
  // [reader, stored text or null for missing, default, expected]
  const cases: [string, () => unknown, string | null, unknown][] = [
    ['text missing', () => readText('k', 'd'), null, 'd'],
    ['text empty stays empty', () => readText('k', 'd'), '', ''],
    ['flag 1', () => readFlag('k', false), '1', true],
    ['flag 0', () => readFlag('k', true), '0', false],
    ['flag "true" is not 1', () => readFlag('k', true), 'true', false],
    ['flag empty gives default', () => readFlag('k', true), '', true],
    ['flag missing gives default', () => readFlag('k', true), null, true],
    ['number decimal', () => readNumber('k', 3), '0.26', 0.26],
    ['number zero gives default', () => readNumber('k', 3), '0', 3],
    ['number not a number', () => readNumber('k', 3), 'abc', 3],
    ['number infinite', () => readNumber('k', 3), 'Infinity', 3],
    ['number empty', () => readNumber('k', 3), '', 3],
    ['json list', () => readJson('k', []), '["a","b"]', ['a', 'b']],
    ['json broken', () => readJson('k', []), '["a",', []],
    ['json empty', () => readJson('k', { d: 1 }), '', { d: 1 }],
    ['json null text', () => readJson('k', 5), 'null', null],
  ];
  it.each(cases)('%s', (_n, read, stored, expected) => {
    if (stored !== null) put('k', stored);
    expect(read()).toEqual(expected);
  });

  it('gives defaults when the storage cannot be read and ignores refused writes', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(readText('k', 'd')).toBe('d');
    expect(readJson('k', [1])).toEqual([1]);
    expect(() => writeText('k', 'v')).not.toThrow();
    const settings = makeSettingsStore();
    settings.addRecent('/r/');
    expect(settings.get().recentRepos).toEqual(['/r/']);
  });
});

describe('stored preferences at start', () => {
  it('reads each key with its format and default', () => {
    put('appearanceMode', '');
    put('accentColorHex', '');
    put('openRepoPaths', '{"not":"a list"}');
    put('activeRepoPath', '');
    put('diffContextLines', '0');
    put('diffWrapLines', 'true');
    put('ui.detailTab', 'bogus');
    put('ui.inspectorTab', '');
    put('layout.split.changes', '0.97');
    put('layout.split.history', '0.5');
    const s = makeSettingsStore().get();
    expect(s.appearanceMode).toBe('system');
    expect(s.accentColorHex).toBe('');
    expect(s.openRepoPaths).toEqual([]);
    expect(s.activeRepoPath).toBeNull();
    const u = makeUiPrefsStore().get();
    expect(u).toMatchObject({ diffContext: 3, diffWrap: false, activeTab: 'changes', inspectorTab: 'ai', changesTree: true });
    expect(readSplit('layout.split.changes', 0.26)).toBe(0.26);
    expect(readSplit('layout.split.history', 0.38)).toBe(0.5);
    expect(localStorage.length).toBe(10);
  });

  it('writes flags, numbers and texts in their formats', () => {
    const u = makeUiPrefsStore();
    u.setDiffWrap(false);
    u.setDiffContext(1000);
    u.setActiveTab('tags');
    u.setRailExpanded(true);
    expect(localStorage.getItem('tarnwick.diffWrapLines')).toBe('0');
    expect(localStorage.getItem('tarnwick.diffContextLines')).toBe('1000');
    expect(localStorage.getItem('tarnwick.ui.detailTab')).toBe('tags');
    expect(localStorage.getItem('tarnwick.ui.railExpanded')).toBe('1');
    expect(makeUiPrefsStore().get()).toMatchObject({ diffWrap: false, diffContext: 1000, activeTab: 'tags', railExpanded: true });
  });
});

describe('settings store', () => {
  it('keeps ten recent repositories, newest first, without duplicates', () => {
    const s = makeSettingsStore();
    for (let i = 1; i <= 11; i++) s.addRecent(`/r${i}/`);
    expect(s.get().recentRepos).toEqual(['/r11/', '/r10/', '/r9/', '/r8/', '/r7/', '/r6/', '/r5/', '/r4/', '/r3/', '/r2/']);
    s.addRecent('/r5/');
    expect(s.get().recentRepos.slice(0, 3)).toEqual(['/r5/', '/r11/', '/r10/']);
    expect(s.get().recentRepos).toHaveLength(10);
    expect(JSON.parse(localStorage.getItem('tarnwick.recentRepos')!)).toEqual(s.get().recentRepos);
  });

  it('toggles favourite branches per repository', () => {
    const s = makeSettingsStore();
    s.toggleFavoriteBranch('/r/', 'main');
    s.toggleFavoriteBranch('/r/', 'dev');
    s.toggleFavoriteBranch('/r/', 'main');
    expect(s.get().favoriteBranches).toEqual({ '/r/': ['dev'] });
    s.toggleFavoriteBranch('/r/', 'main');
    expect(s.get().favoriteBranches['/r/']).toEqual(['dev', 'main']);
    s.toggleFavoriteBranch('/r/', 'dev');
    s.toggleFavoriteBranch('/r/', 'main');
    expect(JSON.parse(localStorage.getItem('tarnwick.favoriteBranches')!)).toEqual({ '/r/': [] });
  });

  it('remembers the session as a JSON list and an active key', () => {
    const s = makeSettingsStore();
    s.persistSession(['/a/', '/b/'], null);
    expect(localStorage.getItem('tarnwick.openRepoPaths')).toBe('["/a/","/b/"]');
    expect(localStorage.getItem('tarnwick.activeRepoPath')).toBe('');
    expect(makeSettingsStore().get()).toMatchObject({ openRepoPaths: ['/a/', '/b/'], activeRepoPath: null });
  });
});

describe('review profile store', () => {
  it('answers the last profile per repository, else the overall one', () => {
    const r = makeReviewProfileStore();
    expect(r.lastProfileFor('/r/')).toBe('general');
    r.setLastProfile('security', '/r/');
    r.setLastProfile('tests');
    expect(r.lastProfileFor('/r/')).toBe('security');
    expect(r.lastProfileFor('/other/')).toBe('tests');
    r.reset();
    expect(localStorage.getItem('tarnwick.review.profiles')).toBe('null');
    expect(makeReviewProfileStore().get().profiles).toBeNull();
  });
});

describe('external tools store', () => {
  it('hides a removed tool and shows it again when added, running one reload at a time', async () => {
    const code = { id: 'code', name: 'VS Code', path: '/usr/bin/code', icon: null };
    const term = { id: 'term', name: 'Terminal', path: '/usr/bin/term', icon: null };
    const ipc = installIpc({ external_tools: () => [code, term] });
    const tools = makeExternalToolsStore();
    const a = tools.reload();
    const b = tools.reload();
    expect(a).toBe(b);
    await a;
    expect(ipc.commands()).toEqual(['external_tools']);
    await tools.removeTool(code.path);
    expect(tools.get().tools).toEqual([term]);
    expect(JSON.parse(localStorage.getItem('tarnwick.externalToolHiddenPaths')!)).toEqual([code.path]);
    await tools.addTool(code.path);
    expect(tools.get().tools).toEqual([code, term]);
    expect(ipc.calls.at(-1)!.json).toBe('{"extra":["/usr/bin/code"]}');
  });

  it('treats a failing tool list as empty and picks the default tool', async () => {
    installIpc({
      external_tools: () => {
        throw { code: 'internal', message: 'x' };
      },
    });
    const tools = makeExternalToolsStore();
    await tools.reload();
    expect(tools.get().tools).toEqual([]);
    const finder = { id: 'finder', name: 'Finder', path: '/f', icon: null };
    const vim = { id: 'vim', name: 'Vim', path: '/v', icon: null };
    expect(tools.defaultTool([finder, vim], null)).toBe(vim);
    expect(tools.defaultTool([finder, vim], '/f')).toBe(finder);
    expect(tools.defaultTool([finder], '/gone')).toBeNull();
  });
});

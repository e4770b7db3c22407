import { beforeEach, describe, expect, it } from 'vitest';
import { errorText } from '../lib/errors';
import { commandError, deferred, flush, installIpc, type FakeIpc } from '../test/ipc';
import {
  aiPresets,
  canSaveAiSettings,
  isCliPreset,
  isKeylessPreset,
  makeAiSettingsStore,
  modelsNeedKey,
  offersModelList,
  presetDisplayName,
  secretAccount,
} from './aiSettings';

const key = 'sk-test-0123456789abcdef';
let ipc: FakeIpc;
let secrets: Record<string, string>;

const storedTexts = () => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`);
const argsOf = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  localStorage.clear();
  secrets = {};
  ipc = installIpc({
    secret_get: (a) => secrets[String(a.account)] ?? null,
    secret_set: (a) => {
      secrets[String(a.account)] = String(a.value);
      return null;
    },
    secret_delete: (a) => {
      delete secrets[String(a.account)];
      return null;
    },
    configure_ai_custom: () => null,
    set_prompt_config: () => null,
    preset_defaults: (a) =>
      isCliPreset(String(a.preset))
        ? { protocol: a.preset, baseUrl: '', model: '' }
        : { protocol: 'openai', baseUrl: `https://${a.preset}.example/v1`, model: `${a.preset}-small` },
    list_ai_models: () => ['m-1', 'm-2'],
    ai_cli_status: (a) => ({ installed: true, path: `/usr/bin/${a.preset}`, version: '1.0' }),
  });
});

describe('presets', () => {
  it('has the eleven presets in order with their kinds, names and key accounts', () => {
    const table = aiPresets.map((id) => [id, presetDisplayName(id), isCliPreset(id), isKeylessPreset(id), secretAccount(id)]);
    expect(table).toEqual([
      ['openai', 'openai', false, false, 'ai.openai'],
      ['anthropic', 'anthropic', false, false, 'ai.anthropic'],
      ['deepseek', 'deepseek', false, false, 'ai.deepseek'],
      ['minimax', 'minimax', false, false, 'ai.minimax'],
      ['mistral', 'mistral', false, false, 'ai.mistral'],
      ['groq', 'groq', false, false, 'ai.groq'],
      ['ollama', 'ollama', false, true, 'ai.ollama'],
      ['claude-code', 'Claude Code', true, true, 'ai.claude-code'],
      ['codex', 'Codex (ChatGPT)', true, true, 'ai.codex'],
      ['copilot', 'GitHub Copilot', true, true, 'ai.copilot'],
      ['cursor', 'Cursor', true, true, 'ai.cursor'],
    ]);
    expect(presetDisplayName('something-else')).toBe('something-else');
    expect(isCliPreset('toString')).toBe(false);
  });

  const rules: [string, { preset: string; baseUrl: string; model: string; apiKey: string }, boolean, boolean, boolean][] = [
    // name, fields, can save, models need a key, offers a model list
    ['service with url and model', { preset: 'openai', baseUrl: 'https://x', model: 'm', apiKey: '' }, true, true, true],
    ['service with a blank model', { preset: 'groq', baseUrl: 'https://x', model: '  ', apiKey: 'k' }, false, false, true],
    ['service with a blank url', { preset: 'anthropic', baseUrl: ' ', model: 'm', apiKey: 'k' }, false, false, true],
    ['local server without a key', { preset: 'ollama', baseUrl: 'http://localhost:11434/v1', model: '', apiKey: '' }, false, false, true],
    ['tool with nothing filled in', { preset: 'claude-code', baseUrl: '', model: '', apiKey: '' }, true, false, true],
    ['copilot', { preset: 'copilot', baseUrl: '', model: '', apiKey: '' }, true, false, false],
  ];
  it.each(rules)('%s', (_n, fields, save, needKey, list) => {
    expect([canSaveAiSettings(fields), modelsNeedKey(fields), offersModelList(fields.preset)]).toEqual([save, needKey, list]);
  });
});

describe('aiSettingsStore', () => {
  it('first start: configures nothing and sends the default output settings', async () => {
    const s = makeAiSettingsStore();
    await s.init();
    expect(s.get()).toMatchObject({ preset: 'openai', protocol: 'openai', baseUrl: '', model: '', apiKey: '', configured: false });
    expect(s.s.activePreset.peek()).toBeNull();
    expect(argsOf('secret_get')).toEqual([{ account: 'ai.openai' }]);
    expect(argsOf('configure_ai_custom')).toEqual([]);
    expect(argsOf('set_prompt_config')).toEqual([
      { config: { language: 'Español', commitConvention: 'conventional', detailLevel: 'conciso', extraInstructions: '' } },
    ]);
  });

  it('a save keeps the key in the credential store only and a restart configures it again', async () => {
    const s = makeAiSettingsStore();
    s.patch({ preset: 'openai', protocol: 'anthropic', baseUrl: 'http://127.0.0.1:9/v1', model: 'm-2', apiKey: key });
    s.patch({ prompt: { ...s.get().prompt, language: 'English', extraInstructions: '' } });
    await s.save();
    expect(secrets).toEqual({ 'ai.openai': key });
    expect(storedTexts().some((t) => t.includes(key))).toBe(false);
    expect(localStorage.getItem('tarnwick.aiProtocol')).toBe('anthropic');
    expect(localStorage.getItem('tarnwick.ai.out.extra')).toBe('');
    expect(s.s.configured.peek()).toBe(true);

    ipc.calls.length = 0;
    const again = makeAiSettingsStore();
    await again.init();
    expect(argsOf('configure_ai_custom')).toEqual([{ protocol: 'anthropic', baseUrl: 'http://127.0.0.1:9/v1', model: 'm-2', apiKey: key }]);
    expect(again.get()).toMatchObject({ apiKey: key, models: ['m-2'], configured: true, activePreset: 'openai' });
    expect(argsOf('set_prompt_config')[0]).toEqual({
      config: { language: 'English', commitConvention: 'conventional', detailLevel: 'conciso', extraInstructions: '' },
    });

    again.patch({ apiKey: '' });
    await again.save();
    expect(secrets).toEqual({});
    expect(again.s.configured.peek()).toBe(false);
  });

  // The preset of the last start, its stored keys, whether the back end takes the settings,
  // and the preset then active (the one the status bar names).
  const starts: [string, string, Record<string, string>, boolean, string | null][] = [
    ['a service with its key stored', 'openai', { 'ai.openai': key }, true, 'openai'],
    ['a service saved without a key', 'openai', {}, true, null],
    ['a keyless tool', 'claude-code', {}, true, 'claude-code'],
    ['settings the back end refuses', 'groq', { 'ai.groq': key }, false, null],
  ];
  it.each(starts)('the active provider after a start: %s', async (_n, preset, stored, accepted, active) => {
    localStorage.setItem('tarnwick.aiPreset', preset);
    Object.assign(secrets, stored);
    if (!accepted)
      ipc.routes.configure_ai_custom = () => {
        throw commandError('refused');
      };
    const s = makeAiSettingsStore();
    await s.init();
    expect(s.s.activePreset.peek()).toBe(active);
    // A save without a key still configures the provider: it is then the active one.
    if (accepted && active === null) {
      s.patch({ baseUrl: 'https://x', model: 'm' });
      await s.save();
      expect(s.s.activePreset.peek()).toBe(preset);
    }
  });

  it('settings the back end refuses are not kept: a key typed into the base URL stays out of local storage', async () => {
    ipc.routes.configure_ai_custom = (a) => {
      if (String(a.baseUrl).includes('@')) throw commandError('refused');
      return null;
    };
    const s = makeAiSettingsStore();
    s.patch({ preset: 'openai', protocol: 'openai', baseUrl: 'https://x.example/v1', model: 'm', apiKey: key });
    await s.save();
    s.patch({ baseUrl: `http://${key}@127.0.0.1:8080/v1`, model: 'other', apiKey: '' });
    const text = await s.save().then(
      () => 'resolved',
      (e) => errorText(e),
    );
    expect(text).toBe('refused');
    expect(storedTexts().some((t) => t.includes(key))).toBe(false);
    expect(localStorage.getItem('tarnwick.aiBaseUrl')).toBe('https://x.example/v1');
    expect(localStorage.getItem('tarnwick.aiModel')).toBe('m');
    // the key saved before is still there: a refused save changes nothing
    expect(secrets).toEqual({ 'ai.openai': key });
  });

  it('a refused key never comes back in the failure text', async () => {
    ipc.routes.configure_ai_custom = () => {
      throw commandError(`Incorrect API key provided: ${key}. Check it.`);
    };
    const s = makeAiSettingsStore();
    s.patch({ baseUrl: 'https://x', model: 'm', apiKey: key });
    for (const op of [() => s.save(), () => s.loadModels()]) {
      const text = await op().then(
        () => 'resolved',
        (e) => errorText(e),
      );
      expect(text).toBe('Incorrect API key provided: ••••. Check it.');
    }
  });

  it('choosing presets: a tool is checked without a key lookup, a service loads its key and defaults', async () => {
    secrets['ai.mistral'] = 'mk-1234';
    const s = makeAiSettingsStore();
    await s.usePreset('claude-code');
    expect(s.get()).toMatchObject({ preset: 'claude-code', protocol: 'claude-code', baseUrl: '', model: '', models: [], configured: true });
    expect(s.s.cliStatus.peek()).toEqual({ installed: true, path: '/usr/bin/claude-code', version: '1.0' });
    expect(argsOf('secret_get')).toEqual([]);
    expect(argsOf('ai_cli_status')).toEqual([{ preset: 'claude-code', binary: '' }]);

    await s.usePreset('mistral');
    expect(s.get()).toMatchObject({
      preset: 'mistral',
      apiKey: 'mk-1234',
      baseUrl: 'https://mistral.example/v1',
      model: 'mistral-small',
      models: ['mistral-small'],
      cliStatus: null,
      configured: true,
    });
    // Nothing is stored or sent before a save; the back end still holds no provider.
    expect(localStorage.getItem('tarnwick.aiPreset')).toBeNull();
    expect(s.s.storedPreset.peek()).toBe('openai');
    expect(s.s.activePreset.peek()).toBeNull();
    expect(argsOf('configure_ai_custom')).toEqual([]);
  });

  it("a preset chosen while the last one's key is still being read keeps its own key", async () => {
    secrets['ai.openai'] = 'sk-openai-1234';
    secrets['ai.groq'] = 'gk-groq-5678';
    const slow = deferred<string>();
    ipc.routes.secret_get = (a) => (a.account === 'ai.openai' ? slow.promise : secrets[String(a.account)]);
    const s = makeAiSettingsStore();
    const first = s.usePreset('openai');
    await flush();
    await s.usePreset('groq');
    slow.resolve(secrets['ai.openai']);
    await first;
    expect(s.get()).toMatchObject({ preset: 'groq', apiKey: 'gk-groq-5678', baseUrl: 'https://groq.example/v1' });
  });

  it("a model list that arrives after another preset was chosen is not offered for it", async () => {
    const answer = deferred<string[]>();
    ipc.routes.list_ai_models = () => answer.promise;
    const s = makeAiSettingsStore();
    s.patch({ preset: 'openai', apiKey: 'k-1', model: 'm' });
    const loading = s.loadModels();
    await flush();
    await s.usePreset('groq');
    answer.resolve(['old-1']);
    await loading;
    expect(s.get()).toMatchObject({ preset: 'groq', models: ['groq-small'], model: 'groq-small' });
  });

  // The start's key lookup can take seconds (a keyring still starting, or waiting to be
  // unlocked) while the user already works in the sheet: the stored key arrives after the
  // step named, and whatever the user did before it stands.
  const lateLookups: [string, number][] = [
    ['after the key was typed', 1],
    ['after the models were loaded', 2],
    ['after the save', 3],
  ];
  it.each(lateLookups)('a stored key that arrives %s leaves the typed key, the list and the save alone', async (_n, steps) => {
    localStorage.setItem('tarnwick.aiBaseUrl', 'https://old.example/v1');
    localStorage.setItem('tarnwick.aiModel', 'old-model');
    secrets['ai.openai'] = 'sk-old-0000';
    const lookup = deferred<string | null>();
    ipc.routes.secret_get = () => lookup.promise;
    const s = makeAiSettingsStore();
    const starting = s.init();
    await flush();
    const typed = { protocol: 'anthropic', baseUrl: 'http://127.0.0.1:9/v1', model: 'm-2', apiKey: key };
    const work = [
      async () => s.patch({ protocol: typed.protocol, baseUrl: typed.baseUrl, apiKey: key }),
      () => s.loadModels(),
      async () => {
        s.patch({ model: 'm-2', prompt: { ...s.get().prompt, extraInstructions: 'Menciona el ticket.' } });
        await s.save();
      },
    ];
    for (const [i, step] of work.entries()) {
      if (i === steps) {
        lookup.resolve(secrets['ai.openai']);
        await flush();
      }
      await step();
    }
    if (steps === work.length) lookup.resolve('sk-old-0000');
    await starting;
    await flush();
    expect(s.get()).toMatchObject({ apiKey: key, models: ['m-1', 'm-2'], model: 'm-2', configured: true, activePreset: 'openai' });
    expect(secrets).toEqual({ 'ai.openai': key });
    // The back end holds what the save sent, whether or not the start sent the stored
    // provider before the user's own.
    expect(argsOf('configure_ai_custom').at(-1)).toEqual(typed);
    expect(argsOf('set_prompt_config').at(-1)).toEqual({ config: expect.objectContaining({ extraInstructions: 'Menciona el ticket.' }) });
  });

  it('a stored key that arrives after other fields were edited still fills the key and configures the stored provider', async () => {
    localStorage.setItem('tarnwick.aiBaseUrl', 'https://stored.example/v1');
    localStorage.setItem('tarnwick.aiModel', 'm-1');
    secrets['ai.openai'] = key;
    const lookup = deferred<string | null>();
    ipc.routes.secret_get = () => lookup.promise;
    const s = makeAiSettingsStore();
    const starting = s.init();
    await flush();
    s.patch({ prompt: { ...s.get().prompt, extraInstructions: 'not saved yet' } });
    lookup.resolve(key);
    await starting;
    expect(s.get()).toMatchObject({ apiKey: key, models: ['m-1'], configured: true, activePreset: 'openai' });
    expect(argsOf('configure_ai_custom')).toEqual([{ protocol: 'openai', baseUrl: 'https://stored.example/v1', model: 'm-1', apiKey: key }]);
    // The edit is not saved, so the start sends the stored instructions.
    expect(argsOf('set_prompt_config')).toEqual([{ config: expect.objectContaining({ extraInstructions: '' }) }]);
  });

  it("a provider loaded while the start's is still being configured reaches the back end after it", async () => {
    secrets['ai.openai'] = key;
    localStorage.setItem('tarnwick.aiBaseUrl', 'https://stored.example/v1');
    localStorage.setItem('tarnwick.aiModel', 'm-1');
    const first = deferred<null>();
    ipc.routes.configure_ai_custom = () => (argsOf('configure_ai_custom').length === 1 ? first.promise : null);
    const s = makeAiSettingsStore();
    const starting = s.init();
    await flush();
    expect(argsOf('configure_ai_custom')).toHaveLength(1);
    s.patch({ baseUrl: 'https://new.example/v1' });
    const loading = s.loadModels();
    await flush();
    // Not sent while the start's call is unanswered: the back end's jobs may end in any order.
    expect(argsOf('configure_ai_custom')).toHaveLength(1);
    first.resolve(null);
    await Promise.all([starting, loading]);
    expect(argsOf('configure_ai_custom').map((a) => a.baseUrl)).toEqual(['https://stored.example/v1', 'https://new.example/v1']);
    expect(s.s.activePreset.peek()).toBe('openai');
  });

  const listings: [string, string, string, string[], string][] = [
    ['a listed model stays', 'openai', 'm-2', ['m-1', 'm-2'], 'm-2'],
    ['an unlisted model becomes the first', 'openai', 'gone', ['m-1', 'm-2'], 'm-1'],
    ['an empty answer keeps the model', 'openai', 'gone', [], 'gone'],
    ["a tool's empty model (its default) stays", 'codex', '', ['m-1'], ''],
  ];
  it.each(listings)('loading models: %s', async (_n, preset, model, answer, expected) => {
    ipc.routes.list_ai_models = () => answer;
    const s = makeAiSettingsStore();
    s.patch({ preset, model, apiKey: 'k-1' });
    await s.loadModels();
    await flush();
    expect(s.get()).toMatchObject({ models: answer, model: expected });
    expect(argsOf('configure_ai_custom')).toHaveLength(1);
  });
});

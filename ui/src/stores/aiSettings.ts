// The AI settings the page owns and sends to the back end: preset, endpoint, model, key
// (in the credential store, never in local storage) and the output settings.
import { api } from '../api';
import type { CliToolStatus, PromptConfigDto } from '../api/types';
import { hideInFailureTexts } from '../lib/errors';
import { readText, writeText } from './storage';
import { createStore } from './store';

export const aiPresets = [
  'openai',
  'anthropic',
  'deepseek',
  'minimax',
  'mistral',
  'groq',
  'ollama',
  'claude-code',
  'codex',
  'copilot',
  'cursor',
] as const;

const cliNames: Record<string, string> = {
  'claude-code': 'Claude Code',
  codex: 'Codex (ChatGPT)',
  copilot: 'GitHub Copilot',
  cursor: 'Cursor',
};

export const isCliPreset = (id: string) => Object.prototype.hasOwnProperty.call(cliNames, id);
export const isKeylessPreset = (id: string) => id === 'ollama' || isCliPreset(id);
export const presetDisplayName = (id: string) => (isCliPreset(id) ? cliNames[id] : id);
export const secretAccount = (id: string) => `ai.${id}`;
export const outputLanguages = ['Español', 'English', 'Português', 'Français', 'Deutsch'] as const;

// "Guardar" needs a base URL and a model, except for a command-line tool (its executable
// and model may stay empty: the tool is searched for and uses its own default).
export const canSaveAiSettings = (s: Pick<AiSettingsState, 'preset' | 'baseUrl' | 'model'>) =>
  isCliPreset(s.preset) || (s.baseUrl.trim() !== '' && s.model.trim() !== '');

// Listing models of a service needs its key first; a local server and the tools need none.
export const modelsNeedKey = (s: Pick<AiSettingsState, 'preset' | 'apiKey'>) =>
  !isKeylessPreset(s.preset) && s.apiKey === '';

// Copilot's tool has no model list to load.
export const offersModelList = (preset: string) => preset !== 'copilot';

export interface AiSettingsState {
  preset: string;
  // The preset of the last save (or of the start), while the sheet may hold another choice
  // not saved yet.
  storedPreset: string;
  // The preset whose provider the back end holds, as this page last configured it (the start,
  // a save, or a model list loaded); null while it holds none, so every AI task would answer
  // that no provider is active. What the status bar names.
  activePreset: string | null;
  protocol: string;
  baseUrl: string;
  model: string;
  apiKey: string;
  models: string[];
  configured: boolean;
  cliStatus: CliToolStatus | null;
  prompt: PromptConfigDto;
}

export function readAiSettings(): AiSettingsState {
  return {
    preset: readText('aiPreset', 'openai'),
    storedPreset: readText('aiPreset', 'openai'),
    activePreset: null,
    protocol: readText('aiProtocol', 'openai'),
    baseUrl: readText('aiBaseUrl', ''),
    model: readText('aiModel', ''),
    apiKey: '',
    models: [],
    configured: false,
    cliStatus: null,
    prompt: {
      language: readText('ai.out.language', 'Español'),
      commitConvention: readText('ai.out.convention', 'conventional'),
      detailLevel: readText('ai.out.detail', 'conciso'),
      extraInstructions: readText('ai.out.extra', ''),
    },
  };
}

async function storedKey(preset: string): Promise<string> {
  if (isKeylessPreset(preset)) return '';
  try {
    const key = (await api.secretGet(secretAccount(preset))) ?? '';
    hideInFailureTexts(key);
    return key;
  } catch {
    return '';
  }
}

export function makeAiSettingsStore() {
  const store = createStore<AiSettingsState>(readAiSettings());
  // The start reads the stored key while the user may already be at work: the lookup can
  // take seconds (a keyring still starting, or one waiting to be unlocked). What the user
  // does meanwhile stands over what the start read, so each kind of change is counted and
  // the start fills in only what nobody has changed since it began: the key (typed, another
  // preset chosen, or saved), the provider the back end took from a load or a save, and the
  // prompt settings a save sent.
  const changes = { key: 0, provider: 0, prompt: 0 };
  // The back end configures each provider as a job of its own, so two calls in flight could
  // land in either order: each is sent once the one before has answered (and only if it is
  // still wanted then), so the provider the back end ends with is the one sent last.
  let providerQueue: Promise<unknown> = Promise.resolve();
  const sendProvider = (protocol: string, baseUrl: string, model: string, apiKey: string, wanted = () => true) => {
    const sent = providerQueue.then(async () => {
      if (!wanted()) return false;
      await api.configureAiCustom(protocol, baseUrl, model, apiKey);
      return true;
    });
    providerQueue = sent.catch(() => undefined);
    return sent;
  };
  const self = Object.assign(store, {
    patch(fields: Partial<AiSettingsState>) {
      if ('apiKey' in fields || 'preset' in fields) changes.key++;
      store.set(fields);
    },
    async init(): Promise<void> {
      const { preset, protocol, baseUrl, model, models, prompt } = store.get();
      const before = { ...changes };
      const apiKey = await storedKey(preset);
      const configured = apiKey !== '' || isKeylessPreset(preset);
      if (changes.key === before.key) store.set({ apiKey, configured });
      // A list loaded meanwhile is the newer one.
      if (store.s.models.peek() === models && store.s.model.peek() === model) store.set({ models: model ? [model] : [] });
      if (configured) {
        const unchanged = () => changes.provider === before.provider;
        const sent = await sendProvider(protocol, baseUrl, model, apiKey, unchanged).catch(() => false);
        if (sent && unchanged()) store.set({ activePreset: preset });
      }
      if (changes.prompt === before.prompt) await api.setPromptConfig(prompt).catch(() => undefined);
    },
    async usePreset(id: string): Promise<void> {
      changes.key++;
      store.set({ preset: id, cliStatus: null });
      const defaults = await api.presetDefaults(id).catch(() => null);
      const apiKey = await storedKey(id);
      // Another preset was chosen meanwhile: its own answers apply, never this one's key.
      if (store.s.preset.peek() !== id) return;
      const configured = apiKey !== '' || isKeylessPreset(id);
      if (defaults) {
        store.set({
          apiKey,
          configured,
          protocol: defaults.protocol,
          baseUrl: defaults.baseUrl,
          model: defaults.model,
          models: defaults.model ? [defaults.model] : [],
        });
      } else {
        store.set({ apiKey, configured });
      }
      if (isCliPreset(id)) await self.checkCli().catch(() => undefined);
    },
    async loadModels(): Promise<void> {
      const { protocol, baseUrl, model, apiKey, preset } = store.get();
      hideInFailureTexts(apiKey);
      await sendProvider(protocol, baseUrl, model, apiKey);
      changes.provider++;
      store.set({ activePreset: preset });
      const models = await api.listAiModels();
      // The list belongs to the preset it was asked for.
      if (store.s.preset.peek() !== preset) return;
      const keep = models.includes(model) || (isCliPreset(preset) && model === '') || models.length === 0;
      store.set({ models, model: keep ? model : models[0] });
    },
    async checkCli(): Promise<CliToolStatus> {
      const { preset, baseUrl } = store.get();
      const status = await api.aiCliStatus(preset, baseUrl);
      store.set({ cliStatus: status });
      return status;
    },
    async save(): Promise<void> {
      const { preset, protocol, baseUrl, model, apiKey, prompt } = store.get();
      hideInFailureTexts(apiKey);
      // The back end checks the settings before anything is kept: a base URL it refuses
      // (a key typed into it, before the host or in its query) never reaches local storage.
      changes.key++;
      await sendProvider(protocol, baseUrl, model, apiKey);
      changes.provider++;
      store.set({ activePreset: preset });
      writeText('aiPreset', preset);
      writeText('aiProtocol', protocol);
      writeText('aiBaseUrl', baseUrl);
      writeText('aiModel', model);
      writeText('ai.out.language', prompt.language);
      writeText('ai.out.convention', prompt.commitConvention);
      writeText('ai.out.detail', prompt.detailLevel);
      writeText('ai.out.extra', prompt.extraInstructions);
      store.set({ storedPreset: preset });
      // A failure of either ends the save: the store answers success for a missing entry,
      // so a failed removal left the key where it was.
      if (apiKey !== '') await api.secretSet(secretAccount(preset), apiKey);
      else await api.secretDelete(secretAccount(preset));
      changes.prompt++;
      await api.setPromptConfig(prompt);
      store.set({ configured: apiKey !== '' || isKeylessPreset(preset) });
    },
  });
  return self;
}

export const aiSettingsStore = makeAiSettingsStore();

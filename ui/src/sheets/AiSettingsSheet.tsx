// The AI provider (a service with its key, a local server or an installed tool), its model,
// the output settings and the review profiles. Controls write into the store; "Guardar"
// stores and sends everything, the key going to the credential store only.
import { useEffect, useState } from 'preact/hooks';
import { Check, Loader } from 'lucide-preact';
import { t } from '../i18n';
import { errorText } from '../lib/errors';
import { SheetFrame } from '../components/SheetFrame';
import {
  aiPresets,
  aiSettingsStore,
  canSaveAiSettings,
  isCliPreset,
  modelsNeedKey,
  offersModelList,
  outputLanguages,
  presetDisplayName,
} from '../stores/aiSettings';
import { sheetStore, toastStore } from '../stores/feedback';
import type { SheetProps } from './registry';
import { ReviewProfileEditor } from './ReviewProfileEditor';
import './AiSettingsSheet.css';

const conventions = [
  ['conventional', 'settings.convention_conventional'],
  ['gitmoji', 'settings.convention_gitmoji'],
  ['libre', 'settings.convention_free'],
] as const;
const details = [
  ['conciso', 'settings.detail_concise'],
  ['detallado', 'settings.detail_detailed'],
] as const;

const Spinner = () => <Loader size={14} class="spin" />;

// A labelled list of choices, each a value and its shown text.
function ChoiceField(props: {
  label: string;
  cls: string;
  value: string;
  options: (readonly [string, string])[];
  onChange: (value: string) => void;
}) {
  return (
    <label class="field">
      <span class="field-label">{props.label}</span>
      <select class={props.cls} value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
        {props.options.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

export function AiSettingsSheet(props: SheetProps<'aiSettings'>) {
  const s = aiSettingsStore.s;
  const preset = s.preset.value;
  const cli = isCliPreset(preset);
  const [checking, setChecking] = useState(false);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);

  const check = async (report: boolean) => {
    setChecking(true);
    try {
      await aiSettingsStore.checkCli();
    } catch (e) {
      if (report) toastStore.error(errorText(e));
    } finally {
      setChecking(false);
    }
  };
  useEffect(() => {
    if (isCliPreset(s.preset.peek()) && s.cliStatus.peek() === null) void check(false);
  }, []);

  const loadModels = async () => {
    if (modelsNeedKey(aiSettingsStore.get())) {
      toastStore.error(t('toast.error.apiKeyRequired'));
      return;
    }
    setLoading(true);
    try {
      await aiSettingsStore.loadModels();
    } catch (e) {
      toastStore.error(errorText(e));
    } finally {
      setLoading(false);
    }
  };
  const save = async () => {
    setSaving(true);
    try {
      await aiSettingsStore.save();
      sheetStore.close();
      toastStore.success(t('common.ready'));
    } catch (e) {
      toastStore.error(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const prompt = s.prompt.value;
  const setPrompt = (fields: Partial<typeof prompt>) => aiSettingsStore.patch({ prompt: { ...prompt, ...fields } });
  const models = s.models.value;
  const status = s.cliStatus.value;

  return (
    <SheetFrame title={props.title} subtitle={t('settings.subtitle')} width={props.width} onClose={() => sheetStore.close()}>
      <div class="ai-settings">
        <section class="ai-column">
          <h3 class="ai-heading">{t('settings.provider')}</h3>
          <label class="field">
            <span class="field-label">{t('settings.preset')}</span>
            <select class="ai-preset" value={preset} onChange={(e) => void aiSettingsStore.usePreset(e.currentTarget.value)}>
              {aiPresets.map((id) => (
                <option key={id} value={id}>
                  {presetDisplayName(id)}
                </option>
              ))}
            </select>
          </label>
          {cli ? (
            <>
              <p class="sheet-hint">{t('settings.cli.hint')}</p>
              <label class="field">
                <span class="field-label">{t('settings.cli.executable')}</span>
                <div class="field-row">
                  <input
                    class="mono ai-executable"
                    value={s.baseUrl.value}
                    placeholder={t('settings.cli.executable_placeholder')}
                    onInput={(e) => aiSettingsStore.patch({ baseUrl: e.currentTarget.value })}
                  />
                  <button type="button" class="btn small ai-check" disabled={checking} onClick={() => void check(true)}>
                    {checking && <Spinner />}
                    {t('settings.cli.check')}
                  </button>
                </div>
              </label>
              {status &&
                (status.installed ? (
                  <p class="sheet-hint ai-cli-status ok">
                    <span class="badge">
                      <Check size={12} />
                    </span>
                    {t('settings.cli.detected', { version: status.version, path: status.path })}
                  </p>
                ) : (
                  <p class="sheet-hint ai-cli-status missing">{t('settings.cli.not_detected', { path: status.path })}</p>
                ))}
            </>
          ) : (
            <>
              <label class="field">
                <span class="field-label">{t('settings.protocol')}</span>
                <select class="ai-protocol" value={s.protocol.value} onChange={(e) => aiSettingsStore.patch({ protocol: e.currentTarget.value })}>
                  <option value="openai">openai</option>
                  <option value="anthropic">anthropic</option>
                </select>
              </label>
              <label class="field">
                <span class="field-label">{t('settings.base_url')}</span>
                <input
                  class="mono ai-base-url"
                  value={s.baseUrl.value}
                  spellcheck={false}
                  onInput={(e) => aiSettingsStore.patch({ baseUrl: e.currentTarget.value })}
                />
              </label>
              <label class="field">
                <span class="field-label">{t('settings.api_key')}</span>
                <input
                  type="password"
                  class="mono ai-api-key"
                  autocomplete="off"
                  spellcheck={false}
                  value={s.apiKey.value}
                  onInput={(e) => aiSettingsStore.patch({ apiKey: e.currentTarget.value })}
                />
              </label>
            </>
          )}
          <label class="field">
            <span class="field-label">{t('settings.model')}</span>
            <div class="field-row">
              {cli && models.length === 0 ? (
                <input
                  class="mono ai-model"
                  value={s.model.value}
                  placeholder={t('settings.model.default')}
                  onInput={(e) => aiSettingsStore.patch({ model: e.currentTarget.value })}
                />
              ) : (
                <select
                  class="ai-model"
                  value={s.model.value}
                  disabled={!cli && models.length === 0}
                  onChange={(e) => aiSettingsStore.patch({ model: e.currentTarget.value })}
                >
                  {cli && <option value="">{t('settings.model.default')}</option>}
                  {models.map((m) => (
                    <option key={m} value={m}>
                      {m}
                    </option>
                  ))}
                </select>
              )}
              {offersModelList(preset) && (
                <button type="button" class="btn small ai-load-models" disabled={loading} onClick={() => void loadModels()}>
                  {loading && <Spinner />}
                  {t('settings.load_models')}
                </button>
              )}
            </div>
            {loading && <span class="sheet-hint">{t('settings.querying_provider')}</span>}
          </label>
          {s.configured.value && !cli && (
            <p class="sheet-hint ai-configured">
              <span class="badge">
                <Check size={12} />
              </span>
              {t('settings.provider_configured')}
            </p>
          )}
        </section>
        <section class="ai-column">
          <h3 class="ai-heading">{t('settings.output')}</h3>
          <ChoiceField
            label={t('settings.language')}
            cls="ai-language"
            value={prompt.language}
            options={outputLanguages.map((l) => [l, l])}
            onChange={(language) => setPrompt({ language })}
          />
          <ChoiceField
            label={t('settings.commits')}
            cls="ai-convention"
            value={prompt.commitConvention}
            options={conventions.map(([id, key]) => [id, t(key)])}
            onChange={(commitConvention) => setPrompt({ commitConvention })}
          />
          <ChoiceField
            label={t('settings.detail')}
            cls="ai-detail"
            value={prompt.detailLevel}
            options={details.map(([id, key]) => [id, t(key)])}
            onChange={(detailLevel) => setPrompt({ detailLevel })}
          />
          <label class="field">
            <span class="field-label">{t('settings.extra_instructions')}</span>
            <textarea
              class="ai-extra"
              rows={5}
              spellcheck
              placeholder={t('settings.extra_placeholder')}
              value={prompt.extraInstructions}
              onInput={(e) => setPrompt({ extraInstructions: e.currentTarget.value })}
            />
          </label>
        </section>
        <section class="ai-profiles">
          <h3 class="ai-heading">{t('review.profiles.title')}</h3>
          <ReviewProfileEditor />
        </section>
      </div>
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={() => sheetStore.close()}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          class="btn primary ai-save"
          disabled={saving || !canSaveAiSettings({ preset, baseUrl: s.baseUrl.value, model: s.model.value })}
          onClick={() => void save()}
        >
          {t('common.save')}
        </button>
      </div>
    </SheetFrame>
  );
}

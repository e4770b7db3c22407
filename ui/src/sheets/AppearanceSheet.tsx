// Interface language, colour mode and accent colour; everything applies at once, and
// cancelling puts the mode and the accent back.
import { useRef } from 'preact/hooks';
import { t, pageLanguages } from '../i18n';
import type { LanguageCode } from '../i18n/lookup';
import { SheetFrame } from '../components/SheetFrame';
import { sheetStore } from '../stores/feedback';
import { settingsStore } from '../stores/settings';

const hex6 = /^#?([0-9a-fA-F]{6})$/;

export function accentPickerValue(accent: string, theme: string | null): string {
  const m = hex6.exec(accent.trim());
  if (m) return `#${m[1]}`;
  return theme === 'dark' ? '#3aa189' : '#0e6656';
}

const modes = [
  ['system', 'settings.appearance.mode_system'],
  ['light', 'settings.appearance.mode_light'],
  ['dark', 'settings.appearance.mode_dark'],
] as const;

export function AppearanceSheet() {
  const remembered = useRef({ mode: settingsStore.s.appearanceMode.peek(), accent: settingsStore.s.accentColorHex.peek() });
  const language = settingsStore.s.language.value;
  const mode = settingsStore.s.appearanceMode.value;
  const accent = settingsStore.s.accentColorHex.value;
  const cancel = () => {
    const { mode: m, accent: a } = remembered.current;
    if (settingsStore.s.appearanceMode.peek() !== m || settingsStore.s.accentColorHex.peek() !== a) {
      settingsStore.setAppearanceMode(m);
      settingsStore.setAccentColorHex(a);
    }
    sheetStore.close();
  };
  return (
    <SheetFrame title={t('settings.appearance.title')} subtitle={t('settings.appearance.subtitle')} width={420} onClose={cancel}>
      <label class="field">
        <span class="field-label">{t('settings.uiLanguage')}</span>
        <select
          class="appearance-language"
          value={language}
          onChange={(e) => settingsStore.setLanguage(e.currentTarget.value as LanguageCode)}
        >
          {pageLanguages.map((l) => (
            <option key={l.code} value={l.code}>
              {l.nativeName}
            </option>
          ))}
        </select>
      </label>
      <div class="field">
        <span class="field-label">{t('settings.appearance.mode')}</span>
        <div class="segmented appearance-mode">
          {modes.map(([id, label]) => (
            <button
              key={id}
              type="button"
              data-mode={id}
              class={mode === id ? 'on' : ''}
              onClick={() => settingsStore.setAppearanceMode(id)}
            >
              {t(label)}
            </button>
          ))}
        </div>
      </div>
      <div class="field">
        <span class="field-label">{t('settings.appearance.accent_color')}</span>
        <div class="field-row">
          <input
            type="color"
            value={accentPickerValue(accent, document.documentElement.getAttribute('data-theme'))}
            onInput={(e) => {
              if (hex6.test(e.currentTarget.value)) settingsStore.setAccentColorHex(e.currentTarget.value);
            }}
          />
          <button type="button" class="btn small" disabled={accent === ''} onClick={() => settingsStore.setAccentColorHex('')}>
            {t('settings.appearance.reset_green')}
          </button>
        </div>
      </div>
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={cancel}>
          {t('common.cancel')}
        </button>
        <button type="button" class="btn primary" onClick={() => sheetStore.close()}>
          {t('settings.appearance.apply')}
        </button>
      </div>
    </SheetFrame>
  );
}

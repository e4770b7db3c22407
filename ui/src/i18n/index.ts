// The translator every view uses: the current language of the settings store. A label that
// is already a text (not a key) passes through unchanged.
import { settingsStore } from '../stores/settings';
import { lookupText, type Params } from './lookup';

export { lookupText, pageLanguages, startLanguage } from './lookup';
export type { LanguageCode, Params } from './lookup';

// Reading `language.value` inside a view subscribes that view to language changes.
export const t = (key: string, params?: Params) => lookupText(settingsStore.s.language.value, key, params);

export const currentLanguage = () => settingsStore.s.language.value;

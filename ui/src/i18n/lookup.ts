// The three locale tables shared with the back end, and the lookup over them.
import es from '../../../locales/es.json';
import en from '../../../locales/en.json';
import fr from '../../../locales/fr.json';

export type LanguageCode = 'es' | 'en' | 'fr';
export type Params = Record<string, string | number>;

export const localeTables: Record<LanguageCode, Record<string, string>> = { es, en, fr };

export const pageLanguages: readonly { code: LanguageCode; nativeName: string }[] = [
  { code: 'es', nativeName: 'Español' },
  { code: 'en', nativeName: 'English' },
  { code: 'fr', nativeName: 'Français' },
];

const has = (table: Record<string, string> | undefined, key: string) =>
  table !== undefined && Object.prototype.hasOwnProperty.call(table, key);

// The key's text in the language, else in Spanish, else the key itself; then every
// "{name}" of each parameter is replaced by its value.
export function lookupText(language: string, key: string, params?: Params): string {
  const table = localeTables[language as LanguageCode];
  let text = has(table, key) ? table[key] : has(localeTables.es, key) ? localeTables.es[key] : key;
  if (params) {
    for (const [name, value] of Object.entries(params)) text = text.split(`{${name}}`).join(String(value));
  }
  return text;
}

export const isLanguageCode = (v: unknown): v is LanguageCode => v === 'es' || v === 'en' || v === 'fr';

// The first language of a page load: the stored choice, else the web view's language when
// it is English or French, else Spanish.
export function startLanguage(stored: string | null, webViewLanguage: string | undefined): LanguageCode {
  if (isLanguageCode(stored)) return stored;
  const prefix = (webViewLanguage ?? '').slice(0, 2);
  return prefix === 'en' || prefix === 'fr' ? prefix : 'es';
}

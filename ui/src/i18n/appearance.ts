// The document's language, colour mode and accent: its lang and theme attributes, the window
// theme and the accent variables with a readable text colour chosen by the WCAG contrast rule.
import { api } from '../api';
import { channels, contrastColor, hexPattern } from '../lib/appearance';

export type AppearanceMode = 'system' | 'light' | 'dark';

const darkQuery = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(darkQuery).matches;
  } catch {
    return false;
  }
}

export function onSystemSchemeChange(handler: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => undefined;
  const query = window.matchMedia(darkQuery);
  query.addEventListener('change', handler);
  return () => query.removeEventListener('change', handler);
}

// Spell checking and screen readers read the page in the interface language.
export function setDocumentLanguage(code: string): void {
  document.documentElement.lang = code;
}

export function setThemeAttribute(mode: string): void {
  const theme = mode === 'system' ? (systemPrefersDark() ? 'dark' : 'light') : mode;
  document.documentElement.setAttribute('data-theme', theme);
}

export function applyAppearance(mode: string, accent: string): void {
  setThemeAttribute(mode);
  const dark = mode === 'system' ? null : mode === 'dark';
  api.setWindowTheme(dark).then(
    () => setThemeAttribute(mode),
    () => undefined,
  );
  const style = document.documentElement.style;
  const m = hexPattern.exec(accent.trim());
  if (m) {
    const [r, g, b] = channels(m[1]);
    style.setProperty('--accent', `#${m[1]}`);
    style.setProperty('--accent-rgb', `${r}, ${g}, ${b}`);
    style.setProperty('--accent-contrast', contrastColor(m[1]));
  } else {
    style.removeProperty('--accent');
    style.removeProperty('--accent-rgb');
    style.removeProperty('--accent-contrast');
  }
}

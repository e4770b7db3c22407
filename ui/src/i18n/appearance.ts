// Colour mode and accent: the document's theme attribute, the window theme and the accent
// variables with a readable text colour chosen by the WCAG contrast rule.
import { api } from '../api';

export type AppearanceMode = 'system' | 'light' | 'dark';

const darkQuery = '(prefers-color-scheme: dark)';
const darkText = '#06120f';
const whiteText = '#ffffff';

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

const hexPattern = /^#?([0-9a-fA-F]{6})$/;

function channels(colour: string): [number, number, number] {
  const m = hexPattern.exec(colour);
  if (!m) return [0, 0, 0];
  const d = m[1];
  return [parseInt(d.slice(0, 2), 16), parseInt(d.slice(2, 4), 16), parseInt(d.slice(4, 6), 16)];
}

export function relativeLuminance(colour: string): number {
  const [r, g, b] = channels(colour).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const ratio = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

export function contrastColor(colour: string): string {
  const l = relativeLuminance(colour);
  return ratio(l, relativeLuminance(darkText)) >= ratio(l, relativeLuminance(whiteText)) ? darkText : whiteText;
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

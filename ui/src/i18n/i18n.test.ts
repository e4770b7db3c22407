import { beforeEach, describe, expect, it } from 'vitest';
import { localeTables, lookupText, startLanguage } from './lookup';
import { applyAppearance } from './appearance';
import { contrastColor, relativeLuminance } from '../lib/appearance';
import { relativeTime } from '../lib/format';
import { deferred, flush, installIpc } from '../test/ipc';

describe('lookupText', () => {
  const onlyInSpanish = Object.keys(localeTables.es).find((k) => !(k in localeTables.en));
  const cases: [string, string, string, Record<string, string | number> | undefined, string][] = [
    ['Spanish text', 'es', 'common.retry', undefined, 'Reintentar'],
    ['English text', 'en', 'common.retry', undefined, localeTables.en['common.retry']],
    ['unknown language falls back to Spanish', 'de', 'common.retry', undefined, 'Reintentar'],
    ['missing key gives the key', 'en', 'no.such.key', undefined, 'no.such.key'],
    ['ready text passes through', 'fr', 'Hecho a mano', undefined, 'Hecho a mano'],
    ['parameters', 'es', 'status.counts', { staged: 2, unstaged: 0 }, '2 preparados · 0 sin preparar'],
    ['unknown parameter ignored', 'es', 'status.syncedAgo', { other: 'x' }, 'Sincronizado {ago}'],
  ];
  it.each(cases)('%s', (_n, lang, key, params, expected) => {
    expect(lookupText(lang, key, params)).toBe(expected);
  });

  it('replaces every occurrence and falls back to Spanish for a key missing in one table', () => {
    localeTables.es['test.twice'] = '{branch} y {branch}';
    expect(lookupText('en', 'test.twice', { branch: 'main' })).toBe('main y main');
    delete localeTables.es['test.twice'];
    if (onlyInSpanish) expect(lookupText('en', onlyInSpanish)).toBe(localeTables.es[onlyInSpanish]);
  });

  it('the three tables hold the same keys', () => {
    const keys = Object.keys(localeTables.es).sort();
    // Keys are added as the back end and the page grow; a table cut short would fall below this.
    expect(keys.length).toBeGreaterThanOrEqual(602);
    expect(Object.keys(localeTables.en).sort()).toEqual(keys);
    expect(Object.keys(localeTables.fr).sort()).toEqual(keys);
  });
});

describe('startLanguage', () => {
  const cases: [string | null, string | undefined, string][] = [
    ['de', 'fr-FR', 'fr'],
    ['de', 'de-DE', 'es'],
    ['en', 'fr-FR', 'en'],
    [null, 'en-US', 'en'],
    [null, undefined, 'es'],
    ['EN', 'es-ES', 'es'],
  ];
  it.each(cases)('stored %s with web view %s starts in %s', (stored, webView, expected) => {
    expect(startLanguage(stored, webView)).toBe(expected);
  });
});

describe('contrast colour', () => {
  const cases: [string, string][] = [
    ['#3aa189', '#06120f'],
    ['#000000', '#ffffff'],
    ['#ffffff', '#06120f'],
    ['#777777', '#ffffff'],
    ['#808080', '#06120f'],
    ['3AA189', '#06120f'],
    ['not a colour', '#ffffff'],
  ];
  it.each(cases)('%s takes %s', (colour, expected) => {
    expect(contrastColor(colour)).toBe(expected);
  });
  it('reads an invalid text as black', () => {
    expect(relativeLuminance('#12345')).toBe(0);
    expect(relativeLuminance('#ffffff')).toBeCloseTo(1, 6);
  });
});

describe('applyAppearance', () => {
  beforeEach(() => {
    document.documentElement.removeAttribute('style');
    document.documentElement.removeAttribute('data-theme');
  });

  it('sets the theme, sends the window theme and writes the accent variables', async () => {
    const ipc = installIpc({ set_window_theme: () => null });
    applyAppearance('dark', ' 3aa189 ');
    const root = document.documentElement;
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.getPropertyValue('--accent')).toBe('#3aa189');
    expect(root.style.getPropertyValue('--accent-rgb')).toBe('58, 161, 137');
    expect(root.style.getPropertyValue('--accent-contrast')).toBe('#06120f');
    applyAppearance('system', '#3aa18');
    expect(root.getAttribute('data-theme')).toBe('light');
    expect(root.style.getPropertyValue('--accent')).toBe('');
    applyAppearance('light', '');
    await flush();
    expect(ipc.calls.map((c) => c.json)).toEqual(['{"dark":true}', '{"dark":null}', '{"dark":false}']);
  });

  it('reads the system scheme again after the window theme changed, and keeps the attribute on failure', async () => {
    let dark = false;
    Object.defineProperty(window, 'matchMedia', {
      configurable: true,
      value: () => ({ matches: dark, addEventListener() {}, removeEventListener() {} }),
    });
    const answer = deferred<null>();
    installIpc({ set_window_theme: () => answer.promise });
    applyAppearance('system', '');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    dark = true;
    answer.resolve(null);
    await flush();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    installIpc({
      set_window_theme: () => {
        throw 'refused';
      },
    });
    applyAppearance('light', '');
    await flush();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    delete (window as { matchMedia?: unknown }).matchMedia;
  });
});

describe('relativeTime', () => {
  const now = Date.UTC(2025, 5, 15, 12);
  const h = 3_600_000;
  const cases: [number, string, string][] = [
    [0, 'es', 'ahora'],
    [0, 'en', 'now'],
    [0, 'fr', 'maintenant'],
    [500, 'en', 'now'],
    [36 * h, 'es', 'ayer'],
    [36 * h, 'en', 'yesterday'],
    [36 * h, 'fr', 'hier'],
    [3 * 60_000, 'es', 'hace 3 minutos'],
    [3 * 60_000, 'en', '3 minutes ago'],
    [3 * 60_000, 'fr', 'il y a 3 minutes'],
    [400 * 24 * h, 'en', 'last year'],
    [-5000, 'en', 'now'],
  ];
  it.each(cases)('%d ms back in %s reads %s', (back, lang, expected) => {
    expect(relativeTime(now - back, now, lang)).toBe(expected);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { BlameReply } from '../../api/types';
import { lookupText, type LanguageCode } from '../../i18n/lookup';
import { settingsStore } from '../../stores/settings';
import { installIpc } from '../../test/ipc';
import { mountPoint, pageQueries, resetPageStores, unmount } from '../../test/page';
import { BlameView } from './BlameView';

const repo = '/w/repo/';
const oid = 'a'.repeat(40);
const lines = (n: number): BlameReply => ({
  commits: [{ oid, shortOid: oid.slice(0, 7), author: 'Ana', time: 1000, summary: 's' }],
  lineCommits: Array.from({ length: n }, () => 0),
  lines: Array.from({ length: n }, (_, i) => `l${i + 1}`),
});

let root: HTMLElement;
const { settle, q } = pageQueries(() => root);

beforeEach(() => {
  resetPageStores();
  root = mountPoint();
});
afterEach(async () => {
  await unmount(root);
});

describe('blame view of a long file', () => {
  // The back end blames the first 4000 lines of a file: an answer that long says so, in the
  // page's language; a shorter one says nothing.
  const cases: [string, number, LanguageCode, boolean][] = [
    ['a short file', 3, 'es', false],
    ['one line short of the limit', 3999, 'en', false],
    ['cut at the limit', 4000, 'es', true],
    ['cut at the limit, in English', 4000, 'en', true],
    ['cut at the limit, in French', 4000, 'fr', true],
  ];
  it.each(cases)('%s', async (_name, count, language, cut) => {
    settingsStore.setLanguage(language);
    installIpc({ blame: () => lines(count), stop_blame: () => null });
    await act(() => render(<BlameView repo={repo} path="big.txt" />, root));
    await settle();
    expect(q('.blame-frame')).toBeTruthy();
    const sign = q('.blame-cut');
    if (!cut) {
      expect(sign).toBeNull();
      return;
    }
    const expected = lookupText(language, 'blame.cut', { count: 4000 });
    expect(expected).not.toBe('blame.cut');
    expect(sign?.textContent).toBe(expected);
  });
});

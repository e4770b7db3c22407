import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeConfirmStore, makeSheetStore, makeToastStore } from './feedback';
import { flush } from '../test/ipc';

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('toasts', () => {
  it('removes a success toast after 4 s, keeps one with an action and every error', () => {
    const toasts = makeToastStore();
    const plain = toasts.start('staging');
    const withUndo = toasts.start('committing');
    const failing = toasts.start('pushing');
    toasts.succeed(plain, 'staged');
    toasts.succeed(withUndo, 'committed', () => undefined, 'common.undo');
    toasts.fail(failing, 'rejected');
    vi.advanceTimersByTime(3999);
    expect(toasts.get().toasts.map((t) => t.id)).toEqual([plain, withUndo, failing]);
    vi.advanceTimersByTime(1);
    expect(toasts.get().toasts.map((t) => [t.id, t.state])).toEqual([
      [withUndo, 'success'],
      [failing, 'error'],
    ]);
    vi.advanceTimersByTime(60_000);
    expect(toasts.get().toasts).toHaveLength(2);
  });

  it('does not remove a toast that turned into an error before its timer fired', () => {
    const toasts = makeToastStore();
    const id = toasts.start('a');
    toasts.succeed(id, 'done');
    toasts.fail(id, 'then failed');
    vi.advanceTimersByTime(5000);
    expect(toasts.get().toasts).toEqual([{ id, state: 'error', message: 'then failed', retry: undefined, retryLabel: undefined }]);
  });

  it('numbers toasts from 1 upwards and ignores unknown ids', () => {
    const toasts = makeToastStore();
    toasts.success('one');
    toasts.error('two');
    expect(toasts.get().toasts.map((t) => t.id)).toEqual([1, 2]);
    toasts.dismiss(99);
    toasts.succeed(99, 'nothing');
    toasts.dismiss(1);
    expect(toasts.start('three')).toBe(3);
    expect(toasts.get().toasts.map((t) => t.id)).toEqual([2, 3]);
  });
});

describe('sheets', () => {
  it('keeps one sheet: opening replaces, closing an empty slot changes nothing', () => {
    const sheets = makeSheetStore();
    sheets.close();
    expect(sheets.get().sheet).toBeNull();
    sheets.open({ kind: 'stash' });
    sheets.openClone();
    expect(sheets.get().sheet).toEqual({ kind: 'clone' });
    sheets.close();
    expect(sheets.get().sheet).toBeNull();
  });
});

describe('confirmations', () => {
  const cases: [string, string | null, boolean][] = [
    ['skip flag 1 answers at once', '1', true],
    ['skip flag 0 asks', '0', false],
    ['no flag asks', null, false],
    ['unreadable flag asks', 'yes', false],
  ];
  it.each(cases)('%s', async (_n, flag, answeredAtOnce) => {
    if (flag !== null) localStorage.setItem('tarnwick.confirm.discardFile.skip', flag);
    const confirms = makeConfirmStore();
    let answer: boolean | undefined;
    void confirms.confirm('discardFile', { file: 'a.txt' }).then((a) => (answer = a));
    await flush();
    if (answeredAtOnce) {
      expect(answer).toBe(true);
      expect(confirms.get().pending).toBeNull();
    } else {
      expect(answer).toBeUndefined();
      expect(confirms.get().pending).toMatchObject({ op: 'discardFile', args: { file: 'a.txt' }, destructive: true });
      confirms.resolve(false);
      await flush();
      expect(answer).toBe(false);
      expect(confirms.get().pending).toBeNull();
    }
  });

  it('passes a non-destructive request on', () => {
    const confirms = makeConfirmStore();
    void confirms.confirm('removeRepository', { name: 'r' }, { destructive: false });
    expect(confirms.get().pending?.destructive).toBe(false);
  });
});

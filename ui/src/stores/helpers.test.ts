import { describe, expect, it } from 'vitest';
import { copyText } from './helpers';
import { installIpc } from '../test/ipc';

describe('copyText', () => {
  it('answers whether the clipboard took the text', async () => {
    const ipc = installIpc({ 'plugin:clipboard-manager|write_text': () => null });
    await expect(copyText('abc')).resolves.toBe(true);
    expect(ipc.calls[0].json).toBe('{"text":"abc"}');
    installIpc({
      'plugin:clipboard-manager|write_text': () => {
        throw 'clipboard unavailable';
      },
    });
    await expect(copyText('abc')).resolves.toBe(false);
  });
});

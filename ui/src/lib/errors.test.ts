import { describe, expect, it } from 'vitest';
import { lookupText } from '../i18n/lookup';
import { causeAndGitText, classifyGitError, errorText, hideInFailureTexts, isCheckoutConflict, worktreeRemovalNeedsForce } from './errors';

describe('errorText', () => {
  const cases: [string, unknown, string][] = [
    ['command error', { code: 'operation', message: 'x' }, 'x'],
    ['plain text', 'invalid args `repo` for command `stage`: missing', 'invalid args `repo` for command `stage`: missing'],
    ['page error', new Error('boom'), 'boom'],
    ['object without message', { code: 'internal' }, '[object Object]'],
    ['number message', { message: 42 }, '42'],
    ['null', null, 'null'],
  ];
  it.each(cases)('%s', (_n, reason, expected) => expect(errorText(reason)).toBe(expected));
});

describe('classifyGitError', () => {
  const cases: [string, string | null][] = [
    ['error: Your local changes to the following files would be overwritten by checkout:', 'wouldOverwrite'],
    ['fatal: Authentication failed for https://h/r.git', 'auth'],
    ['remote: ACCESS DENIED', 'auth'],
    ['! [rejected] main -> main (fetch first)', 'nonFastForward'],
    ['! [rejected] main (non-fast-forward): Authentication required', 'auth'],
    ['CONFLICT (content): Merge conflict in a.txt', 'conflict'],
    ['ssh: Could not resolve hostname h: Name or service not known', 'connect'],
    ['fatal: could not read Username for https://h: terminal prompts disabled', 'auth'],
    ['El push fue rechazado', 'nonFastForward'],
    ['No se pudo conectar con el servidor', 'connect'],
    ['', null],
    ['Le dépôt distant a refusé la mise à jour', null],
  ];
  it.each(cases)('%s → %s', (message, cls) => expect(classifyGitError(message)).toBe(cls));

  // A refused push leads with our sentence for its cause, git's text after it: the offer
  // that follows is still the cause's (a pull, the credentials sheet, none for the server).
  const pushes: [string, string, string][] = [
    ['error.push.behind', ' ! [rejected]        main -> main (fetch first)', 'nonFastForward'],
    ['error.push.refusedByServer', ' ! [remote rejected] main -> main (pre-receive hook declined)', 'refusedByServer'],
    ['error.push.credentials', "fatal: Authentication failed for 'http://127.0.0.1/r.git/'", 'auth'],
  ];
  it.each(['es', 'en', 'fr'])('a refused push in %s keeps its cause, told apart from git\'s text', (language) => {
    for (const [key, git, cls] of pushes) {
      const text = `${lookupText(language, key)}\n${git}\nTo /srv/r.git`;
      expect(classifyGitError(text), key).toBe(cls);
      expect(causeAndGitText(text), key).toEqual({ cause: lookupText(language, key), gitText: `${git}\nTo /srv/r.git` });
    }
    // Any other failure leads with the sentence naming the command: no cause to tell apart.
    expect(causeAndGitText(`${lookupText(language, 'error.git.failed', { command: 'push' })}\n${pushes[0][1]}`)).toBeNull();
    expect(causeAndGitText(pushes[0][1])).toBeNull();
  });

  it('recognises a checkout conflict and a forceable worktree removal in any case', () => {
    expect(isCheckoutConflict('1 Conflict prevents checkout')).toBe(true);
    expect(isCheckoutConflict('3 CONFLICTS PREVENT CHECKOUT')).toBe(true);
    expect(isCheckoutConflict('conflict in checkout')).toBe(false);
    expect(worktreeRemovalNeedsForce("fatal: '/w' contains Modified or Untracked files, use --force to delete it")).toBe(true);
    expect(worktreeRemovalNeedsForce('fatal: not a working tree')).toBe(false);
  });

  // The switch's own refusals, as the back end words them in each language, alone or
  // inside the text of a switch undone; its other failures are no conflict.
  it.each(['es', 'en', 'fr'])('recognises the switch refusing what stands in its way in %s', (language) => {
    const staged = lookupText(language, 'error.switch.staged', { target: 'topic', paths: "'x', 'dir/a b.txt'" });
    const folder = lookupText(language, 'error.switch.folderInTheWay', { target: 'topic', files: "'x/y.txt'", folders: "'x'" });
    for (const refusal of [staged, folder]) {
      expect(isCheckoutConflict(refusal)).toBe(true);
      expect(isCheckoutConflict(lookupText(language, 'error.switch.undone', { target: 'topic', error: refusal }))).toBe(true);
    }
    expect(isCheckoutConflict(lookupText(language, 'error.switch.undone', { target: 'topic', error: '1 conflict prevents checkout' }))).toBe(true);
    expect(isCheckoutConflict(lookupText(language, 'error.switch.undone', { target: 'topic', error: "'x/y.txt': Not a directory" }))).toBe(false);
    expect(isCheckoutConflict(lookupText(language, 'error.switch.headChanged'))).toBe(false);
    expect(isCheckoutConflict(lookupText(language, 'error.switch.inTheWay', { path: 'x' }))).toBe(false);
  });
});

describe('secrets in failure texts', () => {
  it('blanks out every held secret, whatever shape the failure has', () => {
    hideInFailureTexts('sk-held-secret-1');
    hideInFailureTexts('abc');
    expect(errorText({ code: 'operation', message: 'Incorrect API key provided: sk-held-secret-1 (sk-held-secret-1)' })).toBe(
      'Incorrect API key provided: •••• (••••)',
    );
    expect(errorText('401 for sk-held-secret-1')).toBe('401 for ••••');
    // Too short to be a key: left alone, so ordinary words are never blanked.
    expect(errorText('abc def')).toBe('abc def');
  });
});

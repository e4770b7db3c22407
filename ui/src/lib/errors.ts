// The text of a failure, and the few situations the page recognises in it to offer a
// next step. The error code of the back end is never read.
import { localeTables } from '../i18n/lookup';

// Secrets the page holds in memory (the AI key being edited or in use): a service may echo
// the key it refused, so every failure text is shown with them blanked out.
const hidden = new Set<string>();
export function hideInFailureTexts(secret: string): void {
  if (secret.length >= 4) hidden.add(secret);
}
export function withoutSecrets(text: string): string {
  let out = text;
  for (const secret of hidden) out = out.split(secret).join('••••');
  return out;
}

export function errorText(reason: unknown): string {
  if (typeof reason === 'object' && reason !== null && 'message' in reason) {
    return withoutSecrets(String((reason as { message: unknown }).message));
  }
  return withoutSecrets(String(reason));
}

export type GitErrorClass = 'wouldOverwrite' | 'auth' | 'refusedByServer' | 'nonFastForward' | 'conflict' | 'connect';

const phrases: [GitErrorClass, string[]][] = [
  [
    'wouldOverwrite',
    [
      'would be overwritten',
      'commit your changes or stash',
      'serían sobrescritos',
      'serían sobrescritas',
      'sobrescritos por',
      'you have unstaged changes',
      'please commit or stash',
      'tienes cambios sin preparar',
      'serán sobrescritos',
      'serán sobreescritos',
      'confírmalos o guárdalos',
      'tienes cambios sin marcar',
      'tienes cambios fuera del área de stage',
      'tienes cambios que no están en el área de stage',
      'seraient écrasées',
      'seraient écrasés',
      'seraient effacés',
      'veuillez valider ou remiser',
      'veuillez les valider ou les remiser',
      'vous avez des modifications non indexées',
    ],
  ],
  [
    'auth',
    [
      'authentication',
      'authenticate',
      'credential',
      'permission denied',
      'access denied',
      '401',
      '403',
      'invalid username or password',
      'publickey',
      'could not read username',
      'terminal prompts disabled',
      'autenticar',
      'credencial',
      'autenticación',
      'authentification',
    ],
  ],
  // A push the server's receive side refused (a protected branch, a hook): git writes the
  // ref's status untranslated; no pull mends it.
  ['refusedByServer', ['[remote rejected]']],
  ['nonFastForward', ['non-fast-forward', 'fetch first', 'rejected', 'rechazado', 'cambios nuevos', 'rejeté', 'pas en avance rapide']],
  ['conflict', ['conflict', 'conflicto', 'conflit']],
  [
    'connect',
    ['could not resolve', "couldn't resolve", 'connection', 'timed out', 'unreachable', 'network', 'conectar', 'conexión', 'connexion', 'se connecter'],
  ],
];

export function classifyGitError(message: string): GitErrorClass | null {
  const lower = message.toLowerCase();
  for (const [cls, list] of phrases) if (list.some((p) => lower.includes(p))) return cls;
  return null;
}

// The branch switch's own refusals for what stands in its way (a staged state neither side
// has, something else where the target needs a folder), recognised in every language by the
// texts of the tables the back end translates them from, each "{name}" taken as any text.
const switchRefusalKeys = ['error.switch.staged', 'error.switch.folderInTheWay'];
const literal = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const switchRefusals: RegExp[] = Object.values(localeTables).flatMap((table) =>
  switchRefusalKeys
    .filter((key) => Object.prototype.hasOwnProperty.call(table, key))
    .map((key) => new RegExp(table[key].split(/\{[A-Za-z]+\}/).map(literal).join('[\\s\\S]*?'))),
);

// A switch refused for local changes in its way: libgit2's text (wrapped or not in ours), or
// one of the switch's own refusals.
export const isCheckoutConflict = (message: string) =>
  /conflicts? prevents? checkout/i.test(message) || switchRefusals.some((refusal) => refusal.test(message));

// A failure that leads with our sentence for its cause (a refused push: the remote has
// commits this repository lacks, the server refused it, or the credentials), recognised
// in every language: the sentence, and git's own text that follows it.
const causeKeys = ['error.push.behind', 'error.push.refusedByServer', 'error.push.credentials'];
const causeSentences = new Set(
  Object.values(localeTables).flatMap((table) => causeKeys.filter((key) => Object.prototype.hasOwnProperty.call(table, key)).map((key) => table[key])),
);
export function causeAndGitText(message: string): { cause: string; gitText: string } | null {
  const end = message.indexOf('\n');
  const cause = end < 0 ? message : message.slice(0, end);
  return causeSentences.has(cause) ? { cause, gitText: end < 0 ? '' : message.slice(end + 1) } : null;
}

export function worktreeRemovalNeedsForce(message: string): boolean {
  const lower = message.toLowerCase();
  return lower.includes('modified or untracked') || lower.includes('--force');
}

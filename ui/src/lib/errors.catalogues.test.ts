// @vitest-environment node
/// <reference types="node" />
// git speaks the user's language: the failures that lead to an offer are made here by the
// real git in English, Spanish and French (its own catalogues, as Debian's git ships them),
// against repositories of this test and an HTTP server on 127.0.0.1 that refuses every
// password, and each must still be recognised.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { classifyGitError, worktreeRemovalNeedsForce } from './errors';

const languages = ['C', 'es_ES.UTF-8', 'fr_FR.UTF-8'];
let root = '';
let server: Server;
let port = 0;

function env(lang: string): NodeJS.ProcessEnv {
  return {
    PATH: process.env.PATH,
    HOME: join(root, 'home'),
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_TERMINAL_PROMPT: '0',
    GIT_AUTHOR_NAME: 'T',
    GIT_AUTHOR_EMAIL: 't@tarnwick.invalid',
    GIT_COMMITTER_NAME: 'T',
    GIT_COMMITTER_EMAIL: 't@tarnwick.invalid',
    LC_ALL: lang,
  };
}

// git's failure text as the back end passes it on: standard error, then standard output.
function git(dir: string, args: string[], lang = 'C'): Promise<string | null> {
  return new Promise((resolve) => {
    execFile('git', args, { cwd: join(root, dir), env: env(lang), timeout: 20_000, killSignal: 'SIGKILL' }, (error, stdout, stderr) =>
      resolve(error ? [stderr.trim(), stdout.trim()].filter((t) => t !== '').join('\n') : null),
    );
  });
}

async function must(dir: string, args: string[]): Promise<void> {
  const failed = await git(dir, args);
  if (failed !== null) throw new Error(`git ${args.join(' ')}: ${failed}`);
}

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'tarnwick-git-languages-'));
  server = createServer((_req, res) => {
    res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="test"', 'Content-Length': '0' });
    res.end();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = (server.address() as AddressInfo).port;

  await must('.', ['init', '-q', '--bare', '-b', 'main', 'remote.git']);
  await must('.', ['clone', '-q', 'remote.git', 'ours']);
  writeFileSync(join(root, 'ours', 'f.txt'), 'one\n');
  await must('ours', ['add', 'f.txt']);
  await must('ours', ['commit', '-q', '-m', 'one']);
  await must('ours', ['push', '-q', 'origin', 'main']);
  // A remote whose hook refuses every push.
  await must('.', ['init', '-q', '--bare', '-b', 'main', 'hooked.git']);
  writeFileSync(join(root, 'hooked.git', 'hooks', 'pre-receive'), '#!/bin/sh\necho "main is protected" >&2\nexit 1\n', { mode: 0o755 });
  await must('.', ['clone', '-q', 'remote.git', 'theirs']);
  writeFileSync(join(root, 'theirs', 'f.txt'), 'theirs\n');
  await must('theirs', ['commit', '-q', '-am', 'theirs']);
  await must('theirs', ['push', '-q', 'origin', 'main']);
  // Ours: a commit of its own on the same line, fetched, and a worktree with an edit.
  writeFileSync(join(root, 'ours', 'f.txt'), 'ours\n');
  await must('ours', ['commit', '-q', '-am', 'ours']);
  await must('ours', ['fetch', '-q', 'origin']);
  await must('ours', ['worktree', 'add', '-q', '-b', 'side', '../side']);
  writeFileSync(join(root, 'side', 'f.txt'), 'edited\n');
  // Another clone with an uncommitted edit of the file the pull brings.
  await must('.', ['clone', '-q', 'remote.git', 'dirty']);
  await must('dirty', ['reset', '-q', '--hard', 'HEAD~1']);
  writeFileSync(join(root, 'dirty', 'f.txt'), 'dirty\n');
}, 60_000);

afterAll(() => {
  server?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

type Scenario = { name: string; make: (lang: string) => Promise<string | null>; recognised: (text: string) => unknown; expected: unknown };

const scenarios: Scenario[] = [
  {
    name: 'rejected push',
    make: (lang) => git('ours', ['push', 'origin', 'main'], lang),
    recognised: classifyGitError,
    expected: 'nonFastForward',
  },
  {
    name: 'push refused by the server',
    make: (lang) => git('ours', ['push', '../hooked.git', 'main'], lang),
    recognised: classifyGitError,
    expected: 'refusedByServer',
  },
  {
    name: 'refused password',
    make: (lang) => git('ours', ['ls-remote', `http://me:wrong@127.0.0.1:${port}/r.git`], lang),
    recognised: classifyGitError,
    expected: 'auth',
  },
  {
    name: 'no password to give',
    make: (lang) => git('ours', ['ls-remote', `http://127.0.0.1:${port}/r.git`], lang),
    recognised: classifyGitError,
    expected: 'auth',
  },
  {
    name: 'local changes in the way of a pull',
    make: (lang) => git('dirty', ['pull', '--no-rebase', '--no-edit', 'origin', 'main'], lang),
    recognised: classifyGitError,
    expected: 'wouldOverwrite',
  },
  {
    name: 'unstaged changes in the way of a rebase',
    make: (lang) => git('side', ['rebase', 'origin/main'], lang),
    recognised: classifyGitError,
    expected: 'wouldOverwrite',
  },
  {
    name: 'conflicting pull',
    make: async (lang) => {
      const text = await git('ours', ['pull', '--no-rebase', '--no-edit', 'origin', 'main'], lang);
      await must('ours', ['merge', '--abort']);
      return text;
    },
    recognised: classifyGitError,
    expected: 'conflict',
  },
  {
    name: 'worktree with changes',
    make: (lang) => git('ours', ['worktree', 'remove', '../side'], lang),
    recognised: worktreeRemovalNeedsForce,
    expected: true,
  },
];

describe("git's failures in each of its languages", () => {
  it.each(scenarios)('$name', async ({ make, recognised, expected }) => {
    const english = await make('C');
    expect(english).not.toBeNull();
    for (const lang of languages) {
      const text = lang === 'C' ? english : await make(lang);
      expect(text, lang).not.toBeNull();
      // The catalogue was in use (a missing locale would leave git in English).
      if (lang !== 'C' && !/terminal prompts disabled/.test(text!)) expect(text, lang).not.toBe(english);
      expect(recognised(text!), `${lang}: ${text}`).toBe(expected);
    }
  }, 60_000);
});

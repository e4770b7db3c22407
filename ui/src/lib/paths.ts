// Path and message rules many views share: folder names, joins, worktree folders, stash
// branches, the paths a discard can name.
import type { StatusEntryDto } from '../api/types';

const trailingSeparators = /[\\/]+$/;

export function folderName(path: string): string {
  const trimmed = path.replace(trailingSeparators, '');
  const pieces = trimmed.split(/[\\/]/);
  return pieces[pieces.length - 1];
}

// The one way the page joins a folder and a name: never a doubled separator, and the
// folder's own separator style.
export function joinPath(folder: string, name: string): string {
  const base = folder.replace(trailingSeparators, '');
  const sep = base.includes('\\') ? '\\' : '/';
  return `${base}${sep}${name}`;
}

export const worktreesFolder = (repoPath: string) => `${repoPath.replace(trailingSeparators, '')}-worktrees`;

// A worktree folder for a branch, always one folder inside the parent: separators become
// "-", and a name of dots alone ("." or "..") would name the parent or climb above it.
export function worktreePath(folder: string, branch: string): string {
  const name = branch.replace(/[\\/]/g, '-');
  return joinPath(folder, /^\.*$/.test(name) ? name.replace(/\./g, '-') || '-' : name);
}

export function stashBranch(message: string): string | null {
  const rest = message.startsWith('WIP on ') ? message.slice(7) : message.startsWith('On ') ? message.slice(3) : null;
  if (rest === null) return null;
  const colon = rest.indexOf(':');
  return colon < 0 ? null : rest.slice(0, colon);
}

// The last segment of a repository path, whichever separator it uses.
export function fileName(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

// The folder part of a repository path, without its closing separator ("" at the root).
export function dirName(path: string): string {
  const cut = lastSeparator(path);
  return cut < 0 ? '' : path.slice(0, cut);
}

// Where a path's last separator ('/' or '\\') is, -1 for none.
export const lastSeparator = (path: string): number => Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));

// The title of a stash: what follows git's "WIP on <branch>:" or "On <branch>:", else the
// whole message; the fallback for an empty one.
export function stashTitle(message: string, fallback: string): string {
  const colon = message.indexOf(':');
  if (stashBranch(message) === null || colon < 0) return message === '' ? fallback : message;
  const rest = message.slice(colon + 1).trim();
  return rest === '' ? fallback : rest;
}

// The paths a discard of these status rows sends, each once, and how many files it has to
// leave: a name that is not valid UTF-8 reaches the page as the empty path, which names no
// file to the back end. A file listed both staged and unstaged counts once.
export function discardablePaths(entries: readonly StatusEntryDto[]): { paths: string[]; unnamed: number } {
  const paths = [...new Set(entries.filter((e) => e.path !== '').map((e) => e.path))];
  const unnamedStaged = entries.filter((e) => e.path === '' && e.isStaged).length;
  const unnamedUnstaged = entries.filter((e) => e.path === '' && !e.isStaged).length;
  return { paths, unnamed: Math.max(unnamedStaged, unnamedUnstaged) };
}

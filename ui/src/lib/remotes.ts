// Reading a remote address for the credentials and clone sheets.

// SSH: an ssh:// address, or the scp-like form (user@host:path) that has no scheme.
export function isSshRemote(url: string): boolean {
  const text = url.trim().toLowerCase();
  return text.startsWith('ssh://') || (!text.includes('://') && text.includes('@'));
}

// The folder name a clone of the address gets: its last piece without ".git".
export function repoNameFromUrl(url: string): string {
  const pieces = url.trim().replace(/\/+$/, '').split(/[/:]/);
  const last = pieces[pieces.length - 1];
  return last.endsWith('.git') ? last.slice(0, -4) : last;
}

// A folder name taken from an address must stay one folder inside the chosen one.
export const isUnsafeFolderName = (name: string) => name === '.' || name === '..' || /[\\/]/.test(name);

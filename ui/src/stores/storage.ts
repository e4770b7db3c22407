// Local storage of the page's preferences: every key is "tarnwick." and a name, in one of
// four formats (text, flag "1"/"0", decimal number, JSON). A storage that cannot be read
// gives the default; a refused write is ignored and the page keeps the value in memory.

export const storagePrefix = 'tarnwick.';
export const storageKey = (name: string) => storagePrefix + name;

function rawRead(name: string): string | null {
  try {
    return window.localStorage.getItem(storageKey(name));
  } catch {
    return null;
  }
}

export function readText(name: string, fallback: string): string {
  const v = rawRead(name);
  return v === null ? fallback : v;
}

export function writeText(name: string, text: string): void {
  try {
    window.localStorage.setItem(storageKey(name), text);
  } catch {
    // Full or disabled storage: the new value lives on in memory only.
  }
}

export function readFlag(name: string, fallback: boolean): boolean {
  const v = rawRead(name);
  if (v === null || v === '') return fallback;
  return v === '1';
}

export const writeFlag = (name: string, value: boolean) => writeText(name, value ? '1' : '0');

export function readNumber(name: string, fallback: number): number {
  const v = rawRead(name);
  if (v === null) return fallback;
  const n = Number(v);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
}

export const writeNumber = (name: string, value: number) => writeText(name, String(value));

export function readJson<T>(name: string, fallback: T): T {
  const v = rawRead(name);
  if (v === null || v === '') return fallback;
  try {
    return JSON.parse(v) as T;
  } catch {
    return fallback;
  }
}

export function writeJson(name: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  writeText(name, text);
}

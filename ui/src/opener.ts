// Loads the opener calls when they are first needed.
type Opener = typeof import('./opener/index');
let loaded: Promise<Opener> | null = null;
export function opener(): Promise<Opener> {
  loaded ??= import('./opener/index');
  return loaded;
}

// Review profiles (the built-in ones, the user's and the repository's) and the order in
// which a review's findings are shown.

export interface ReviewProfile {
  id: string;
  name: string;
  instructions: string;
}

// What the order and the location of a finding read of it.
export interface Finding {
  severity: string;
  file: string;
  line: number | null;
}

export interface OfferedProfile extends ReviewProfile {
  scope?: 'repo';
}

const builtins: [string, string][] = [
  ['general', ''],
  [
    'security',
    'Céntrate en seguridad: inyección (SQL, comandos, XSS), validación de entradas en los límites de confianza, secretos o credenciales en el código, criptografía débil, control de acceso, deserialización insegura, dependencias inseguras y exposición de datos sensibles en logs o errores. Indica el impacto y cómo mitigarlo.',
  ],
  [
    'guidelines',
    'Céntrate en el cumplimiento de las guías del proyecto incluidas (si no hay, aplica las convenciones idiomáticas del lenguaje y del framework): estructura, nombres, patrones acordados, manejo de errores, documentación y consistencia con el resto del código.',
  ],
  [
    'performance',
    'Céntrate en rendimiento: complejidad algorítmica, trabajo repetido o innecesario, consultas N+1, bloqueos o E/S en rutas calientes, asignaciones y copias evitables, uso de memoria y concurrencia. Cuantifica el impacto cuando puedas.',
  ],
  [
    'tests',
    'Céntrate en las pruebas: casos que deberían tener test y no lo tienen, casos borde sin cubrir, tests frágiles o que no verifican nada, y si los cambios rompen contratos que otros tests asumen.',
  ],
  [
    'lint',
    'Céntrate en estilo y lint: nombres poco claros, duplicación, código muerto, funciones demasiado largas o complejas, formato inconsistente, imports sin usar y avisos que un linter del lenguaje señalaría.',
  ],
];

// The six built-in profiles, named in the language of the moment by `translate`.
export const builtinReviewProfiles = (translate: (key: string) => string): ReviewProfile[] =>
  builtins.map(([id, instructions]) => ({ id, name: translate(`review.profile.${id}`), instructions }));

// The profiles offered for a review: the repository's first (marked "repo"), then the
// user's own list (or the built-ins while it is empty) without the ids the repository has.
export function mergeReviewProfiles(
  user: ReviewProfile[] | null,
  repo: ReviewProfile[],
  translate: (key: string) => string,
): OfferedProfile[] {
  const base = user && user.length > 0 ? user : builtinReviewProfiles(translate);
  if (repo.length === 0) return base;
  const repoIds = new Set(repo.map((p) => p.id));
  return [...repo.map((p) => ({ ...p, scope: 'repo' as const })), ...base.filter((p) => !repoIds.has(p.id))];
}

// The file name a profile gets in the repository: the name without accents, lower case,
// every other run of characters a dash, at most 64 characters.
export function profileSlug(name: string): string {
  const slug = name
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 64);
  return slug === '' ? 'perfil' : slug;
}

export const newProfileId = (nowMs: number) => `custom-${nowMs.toString(36)}`;

const ranks: Record<string, number> = { high: 0, medium: 1, low: 2, info: 3 };
export const severityRank = (severity: string) =>
  Object.prototype.hasOwnProperty.call(ranks, severity) ? ranks[severity] : 4;

// Findings by severity (a stable sort); with a file selected, that file's findings first.
export function sortFindings<T extends Finding>(items: readonly T[], selectedPath: string | null): T[] {
  const byRank = (list: readonly T[]) =>
    list
      .map((item, i) => ({ item, i }))
      .sort((a, b) => severityRank(a.item.severity) - severityRank(b.item.severity) || a.i - b.i)
      .map((x) => x.item);
  if (selectedPath === null) return byRank(items);
  return [...byRank(items.filter((f) => f.file === selectedPath)), ...byRank(items.filter((f) => f.file !== selectedPath))];
}

// Where a finding points: the file's last path segment, and ":line" when a line is given.
export function findingLocation(item: Finding): string | null {
  if (!item.file) return null;
  const name = item.file.split(/[\\/]/).pop() ?? item.file;
  return item.line !== null && item.line !== undefined ? `${name}:${item.line}` : name;
}

// Light syntax colouring of one line: keywords, numbers, comments and strings, a later
// pattern overwriting an earlier one; known extensions only, cached for the page's life.
export interface Segment {
  text: string;
  cls: string | null;
}

const coloured = new Set([
  'c', 'cc', 'cpp', 'cs', 'css', 'dart', 'go', 'h', 'hpp', 'html', 'java', 'js', 'json', 'jsx', 'kt',
  'kts', 'm', 'mm', 'php', 'py', 'rb', 'rs', 'sh', 'swift', 'ts', 'tsx', 'xml', 'yaml', 'yml',
]);

const keywords = [
  'abstract', 'as', 'async', 'await', 'break', 'case', 'class', 'const', 'continue', 'def', 'do', 'dynamic',
  'else', 'enum', 'extends', 'extension', 'external', 'factory', 'false', 'final', 'fn', 'for', 'func',
  'guard', 'if', 'impl', 'implements', 'import', 'in', 'interface', 'late', 'let', 'match', 'mixin', 'mut',
  'nil', 'null', 'operator', 'private', 'pub', 'public', 'required', 'return', 'self', 'static', 'struct',
  'super', 'switch', 'this', 'throw', 'throws', 'trait', 'true', 'try', 'typealias', 'typedef', 'var',
  'void', 'while', 'with', 'yield',
];

const patterns: [RegExp, string][] = [
  [new RegExp(`\\b(?:${keywords.join('|')})\\b`, 'g'), 'syn-keyword'],
  [/\b\d+(?:\.\d+)?\b/g, 'syn-number'],
  [/(?:\/\/|#).*$/g, 'syn-comment'],
  [/"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'/g, 'syn-string'],
];

export const syntaxCacheLimit = 20_000;
const cache = new Map<string, Segment[]>();

export function extensionOf(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
}

function colour(text: string): Segment[] {
  if (text === '') return [{ text: '', cls: null }];
  const marks: (string | null)[] = new Array(text.length).fill(null);
  for (const [pattern, cls] of patterns) {
    pattern.lastIndex = 0;
    for (const m of text.matchAll(pattern)) {
      const end = (m.index ?? 0) + m[0].length;
      for (let i = m.index ?? 0; i < end; i++) marks[i] = cls;
    }
  }
  const out: Segment[] = [];
  let start = 0;
  for (let i = 1; i <= text.length; i++) {
    if (i === text.length || marks[i] !== marks[start]) {
      out.push({ text: text.slice(start, i), cls: marks[start] });
      start = i;
    }
  }
  return out;
}

export function highlight(path: string, text: string): Segment[] {
  const ext = extensionOf(path);
  if (!coloured.has(ext)) return [{ text, cls: null }];
  const key = `${ext}\0${text}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const segments = colour(text);
  if (cache.size >= syntaxCacheLimit) cache.clear();
  cache.set(key, segments);
  return segments;
}

export const syntaxCacheSize = () => cache.size;

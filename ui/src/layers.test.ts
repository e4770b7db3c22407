import { describe, expect, it } from 'vitest';

// The page's layers point one way: pure helpers, then stores, then components, then views,
// sheets and the shell frame.
const files = import.meta.glob<string>(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

const importsOf = (text: string) => [...text.matchAll(/^import[^'"]*['"]([^'"]+)['"]/gm)].map((m) => m[1]);

const forbidden: [string, RegExp][] = [
  // Pure helpers may name the command records' types, nothing else of the command layer.
  ['lib', /(^|\/)((stores|components|shell|views|sheets)\/|api(\/(?!types$)|$))/],
  ['stores', /(^|\/)(components|shell|views|sheets)\//],
  ['components', /(^|\/)(shell|views|sheets)\//],
  ['views', /(^|\/)shell\//],
  ['sheets', /(^|\/)(shell|views)\//],
];

describe('page layers', () => {
  it.each(forbidden)('%s imports nothing from a higher layer', (layer, pattern) => {
    const inLayer = Object.entries(files).filter(([path]) => path.startsWith(`./${layer}/`));
    expect(inLayer.length).toBeGreaterThan(0);
    const offending = inLayer.flatMap(([path, text]) =>
      importsOf(text)
        .filter((spec) => spec.startsWith('.') && pattern.test(spec))
        .map((spec) => `${path} -> ${spec}`),
    );
    expect(offending).toEqual([]);
  });
});

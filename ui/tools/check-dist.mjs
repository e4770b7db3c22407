// Checks a built page folder against the asset set the program embeds: the document, the
// main script, the opener shim, the stylesheet, the icon and the 14 font files; nothing else.
// Usage: node tools/check-dist.mjs <folder>
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const fonts = [
  ...['cyrillic-ext', 'cyrillic', 'math', 'symbols', 'vietnamese', 'latin-ext', 'latin'].map((s) => `onest-${s}`),
  ...['cyrillic-ext', 'cyrillic', 'greek-ext', 'greek', 'symbols2', 'latin-ext', 'latin'].map((s) => `fira-code-${s}`),
];
const hash = '[A-Za-z0-9_-]+';

function listFiles(root, dir = root) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? listFiles(root, p) : [relative(root, p).split(sep).join('/')];
  });
}

export function checkDist(dir) {
  const problems = [];
  const files = listFiles(dir).sort();
  const take = (pattern) => files.filter((f) => new RegExp(`^${pattern}$`).test(f));
  if (files.length !== 19) problems.push(`expected 19 files, found ${files.length}: ${files.join(', ')}`);
  if (!files.includes('index.html')) problems.push('no index.html');
  const scripts = take(`assets/index-${hash}\\.js`);
  const styles = take(`assets/index-${hash}\\.css`);
  const icons = take(`assets/app-icon-${hash}\\.png`);
  if (scripts.length !== 2) problems.push(`expected the main script and the opener shim, found ${scripts.join(', ') || 'none'}`);
  if (styles.length !== 1) problems.push(`expected one stylesheet, found ${styles.length}`);
  if (icons.length !== 1) problems.push(`expected one icon, found ${icons.length}`);
  for (const font of fonts) {
    if (take(`assets/${font}-wght-normal-${hash}\\.woff2`).length !== 1) problems.push(`missing font ${font}`);
  }
  if (problems.length > 0 || !files.includes('index.html')) return problems;

  const html = readFileSync(join(dir, 'index.html'), 'utf8');
  const main = /<script type="module" crossorigin src="\/(assets\/index-[^"]+\.js)"><\/script>/.exec(html)?.[1];
  if (!main || !scripts.includes(main)) problems.push('index.html names no built main script');
  if (!html.includes(`<link rel="stylesheet" crossorigin href="/${styles[0]}">`)) problems.push('index.html names no stylesheet');
  if ((html.match(/<script/g) ?? []).length !== 1) problems.push('index.html holds more than the one script element');
  if (/<style|http-equiv/i.test(html)) problems.push('index.html holds a style or policy element');
  if (!/<html lang="es" spellcheck="false">/.test(html)) problems.push('index.html lost its language or spell-check setting');
  if (!main) return problems;

  const shim = scripts.find((s) => s !== main);
  const mainCode = readFileSync(join(dir, main), 'utf8');
  const shimCode = readFileSync(join(dir, shim), 'utf8');
  const mainName = main.slice('assets/'.length);
  if (!shimCode.includes(`from"./${mainName}"`) && !shimCode.includes(`from "./${mainName}"`)) {
    problems.push('the opener shim does not import the command call from the main script');
  }
  if (!/export\{\w+ as openUrl,\w+ as revealItemInDir\}|export\s*\{\s*\w+ as openUrl,\s*\w+ as revealItemInDir\s*\}/.test(shimCode)) {
    problems.push('the opener shim does not export openUrl and revealItemInDir');
  }
  const exports = [...mainCode.matchAll(/export\s*\{([^}]*)\}/g)].map((m) => m[1].split(',').length);
  if (exports.length !== 1 || exports[0] !== 1) problems.push('the main script must export exactly one binding');
  if (!mainCode.includes(shim.slice('assets/'.length))) problems.push('the main script does not load the opener shim');
  if (!mainCode.includes(icons[0].slice('assets/'.length))) problems.push('the main script does not name the icon');
  const css = readFileSync(join(dir, styles[0]), 'utf8');
  for (const font of files.filter((f) => f.endsWith('.woff2'))) {
    if (!css.includes(font.slice('assets/'.length))) problems.push(`the stylesheet does not name ${font}`);
  }
  return problems;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const dir = process.argv[2];
  if (!dir) {
    console.error('usage: node tools/check-dist.mjs <folder>');
    process.exit(2);
  }
  const problems = checkDist(dir);
  if (problems.length > 0) {
    for (const p of problems) console.error(`page build: ${p}`);
    process.exit(1);
  }
}

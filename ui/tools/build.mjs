// Builds the page with Vite (the arguments are Vite's: --outDir <folder> --emptyOutDir) and
// then checks the folder holds exactly the asset set the program embeds.
import { build } from 'vite';
import { checkDist } from './check-dist.mjs';

const args = process.argv.slice(2);
let outDir = 'dist';
let emptyOutDir;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--outDir') outDir = args[++i];
  else if (args[i].startsWith('--outDir=')) outDir = args[i].slice('--outDir='.length);
  else if (args[i] === '--emptyOutDir') emptyOutDir = true;
  else {
    console.error(`page build: unknown argument ${args[i]}`);
    process.exit(2);
  }
}
await build({ build: { outDir, emptyOutDir }, logLevel: 'warn' });
const problems = checkDist(outDir);
if (problems.length > 0) {
  for (const p of problems) console.error(`page build: ${p}`);
  process.exit(1);
}

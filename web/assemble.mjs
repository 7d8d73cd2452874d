// Puts vard.html together: page.html with page.css as its style, and as its
// scripts fflate's browser build (the zip writer, from node_modules, as the
// lock file pins it) and page.js, into which the worker's code (the module
// that emcc linked, with worker.js after it) goes as a string, which the
// page starts as a Web Worker from a Blob URL; then edit.js and patch.js.
// Usage: node assemble.mjs MODULE.js OUT.html
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [modulePath, outPath] = process.argv.slice(2);
if (!modulePath || !outPath) {
  console.error('usage: node assemble.mjs MODULE.js OUT.html');
  process.exit(2);
}
const read = (path) => readFileSync(path, 'utf8');

// A piece inlined into an element must not end that element early.
function inline(text, tag, from) {
  if (text.toLowerCase().includes(`</${tag}`)) throw new Error(`${from} holds </${tag}: it cannot be inlined`);
  return `<${tag}>\n${text}\n</${tag}>`;
}

// As a JavaScript string literal that holds no "<" (so no "</script").
const workerLiteral = JSON.stringify(read(modulePath)).replace(/</g, '\\u003c');
const page = read(join(here, 'page.js'));
if (!page.includes('/*WORKER*/')) throw new Error('page.js has no /*WORKER*/ place');
const fflate = read(join(here, 'node_modules/fflate/umd/index.js'));
// The edits' side (edit.js, edit.css) and the patches' (patch.js) come
// after the page's, whose state they take.
const html = read(join(here, 'page.html'))
  .replace('/*STYLE*/', () => inline(read(join(here, 'page.css')) + '\n' + read(join(here, 'edit.css')), 'style', 'page.css'))
  .replace('/*SCRIPT*/', () =>
    inline(fflate, 'script', 'fflate') + '\n' + inline(page.replace('/*WORKER*/', () => workerLiteral), 'script', 'page.js') +
    '\n' + inline(read(join(here, 'edit.js')), 'script', 'edit.js') +
    '\n' + inline(read(join(here, 'patch.js')), 'script', 'patch.js'));
writeFileSync(outPath, html);

// Measuring aid (not a test): the song editor's highlighting over a 1 MiB song, every line as the
// editor asks for it, and one line as typing asks again. Prints milliseconds, best of five runs.
// usage: node bench/highlight-bench.mjs WEB_DIR [SONGTEXT_MODULE]
// WEB_DIR is an emscripten build's web folder (the text engine for node is beside it, in
// tests/web/); SONGTEXT_MODULE a bundle of the page's song text module (default: the build's
// tests/web/songtext.mjs), for comparing versions.
// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const args = process.argv.slice(2);
if (args[0] === '--help' || args[0] === '-h' || args.length < 1 || args.length > 2) {
  (args.length ? console.log : console.error)('usage: node bench/highlight-bench.mjs WEB_DIR [SONGTEXT_MODULE]');
  process.exit(args[0] === '--help' || args[0] === '-h' ? 0 : 2);
}
const webDir = path.resolve(args[0]);
const modulePath = path.resolve(args[1] ?? path.join(webDir, '..', 'tests/web/songtext.mjs'));
const { songHighlighting } = await import(pathToFileURL(modulePath).href);
const require = createRequire(import.meta.url);
const { wordsOf } = await import(pathToFileURL(path.resolve(path.dirname(new URL(import.meta.url).pathname), '../src/playground/words.mjs')).href);
const engineFile = (ext) => path.join(webDir, '..', `tests/web/text-words.${ext}`);
const words = wordsOf(await require(engineFile('js'))({ wasmBinary: fs.readFileSync(engineFile('wasm')) }));
// The page's tokenizer: made over the engine, or (an older page) a tokenizer of its own.
const tokenizer = typeof songHighlighting === 'function' ? songHighlighting(() => words) : songHighlighting;

// A song of 1 MiB within the lines the parser reads: a tempo, instruments, and long pattern lines.
const lines = ['bpm:125', 'i1:sini,400,200,6000,8000,0', 'i2:saha,10,100,4000,100,0,5,50,20'];
const fields = ['c3', 'E4', '00', 'vol', '50', 'echo1', 'sld', '-3', 'g5', 'stop'];
let bytes = lines.join('\n').length;
for (let p = 0; bytes < 1 << 20; p++) {
  const row = [];
  for (let k = 0; k < 98; k++) row.push(fields[(p + k) % fields.length]);
  const line = `p${p}: ${row.join(',        ')}`;  // aligned by blanks: about 1 KiB a line
  lines.push(line);
  bytes += line.length + 1;
}
lines.push('t1:p1,p2,loop', 't2:p3');

function tokenize(list, state) {
  let tokens = 0;
  for (const string of list) {
    const stream = { string, pos: 0, start: 0, sol() { return this.pos === 0; }, skipToEnd() { this.pos = string.length; },
      eatSpace() { const from = this.pos; while (/\s/.test(string[this.pos] ?? '')) this.pos++; return this.pos > from; },
      eat(c) { if (string[this.pos] === c) { this.pos++; return c; } return undefined; },
      peek() { return string[this.pos]; }, next() { return string[this.pos++]; },
      eatWhile(re) { const from = this.pos; while (this.pos < string.length && re.test(string[this.pos])) this.pos++; return this.pos > from; },
      current() { return string.slice(this.start, this.pos); },
      skipTo(c) { const at = string.indexOf(c, this.pos); if (at < 0) return false; this.pos = at; return true; } };
    while (stream.pos < string.length) {
      stream.start = stream.pos;
      tokenizer.token(stream, state);
      tokens++;
    }
  }
  return tokens;
}
const best = (fn) => {
  let least = Infinity;
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    fn();
    least = Math.min(least, performance.now() - start);
  }
  return least;
};
let tokens = 0;
const whole = best(() => { tokens = tokenize(lines, tokenizer.startState()); });
const longest = lines.reduce((a, b) => (b.length > a.length ? b : a));
const one = best(() => { for (let i = 0; i < 100; i++) tokenize([longest], tokenizer.startState()); }) / 100;
console.log(`${path.basename(modulePath)}: ${lines.length} lines, ${bytes} bytes, ${tokens} tokens: the whole song ` +
  `${whole.toFixed(1)} ms, one line of ${longest.length} bytes ${one.toFixed(3)} ms`);

// The playground's words for a song's mistakes against kusolvanta-render's, under node: for each
// mistake of a table, the refusal line with its hint and every warning are the renderer's.
// usage: node playground-words.mjs WEB_DIR RENDER_TOOL
// SPDX-License-Identifier: MIT
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { makeChecks, readArguments } from './web-test-kit.mjs';

const [webDir, renderTool] = readArguments('usage: node playground-words.mjs WEB_DIR RENDER_TOOL', 2);
const require = createRequire(import.meta.url);
const createPlayground = require(path.resolve(webDir, 'playground.js'));
const { PlaygroundEngine } = require(path.resolve(webDir, 'play-engine.js'));
const engine = new PlaygroundEngine(await createPlayground({ wasmBinary: fs.readFileSync(path.resolve(webDir, 'playground.wasm')) }));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'playground-words-'));
const report = makeChecks();
const { check } = report;

const tune = 'i1:sini,400,200,6000,8000,0\np1:c4,00,e4,00\nt1:p1\n';
// A typing mistake each: some the parser refuses, some it plays with a warning.
const mistakes = [
  ['a blank in the tempo\'s head', `bpm 120\n${tune}`],
  ['no tempo', tune],
  ['the tempo after an instrument', `i1:sini,400,200,6000,8000,0\nbpm:120\np1:c4\nt1:p1\n`],
  ['a mistyped wave', `bpm:120\ni1:sinii,400,200,6000,8000,0\np1:c4\nt1:p1\n`],
  ['a mistyped note', `bpm:120\n${tune.replace('e4', 'h4')}`],
  ['loop mistyped', `bpm:120\n${tune.replace('t1:p1', 't1:p1,lop')}`],
  ['a capital head', `bpm:120\n${tune.replace('t1:', 'T1:')}`],
  ['a word for a number', `bpm:120\n${tune.replace('400,200', 'four,200')}`],
  ['a track above a gap', `bpm:120\n${tune}i3:saha,400,200,6000,8000,0\np3:c3\nt3:p3\n`],
  ['a track naming a pattern not there', `bpm:120\n${tune.replace('t1:p1', 't1:p1,p7')}`],
  ['an instrument out of range', `bpm:120\n${tune}i40:sini,400,200,6000,8000,0\n`],
  ['an attack and release both 0', `bpm:120\n${tune.replace('400,200,6000,8000', '0,0,6000,0')}`],
  // Beyond the desktop's 64 MiB of sample memory: the page's limit is the desktop's.
  ['eight instruments of 48 s', `bpm:120\n${pads(2100000)}`],
];
// A note on each of eight instruments `sustain` samples long (four bytes a sample).
function pads(sustain) {
  let text = '';
  for (let n = 1; n <= 8; n++) text += `i${n}:sini,400,200,${sustain},8000,0\n`;
  text += 'p1:c3,00,00,00\n';
  for (let n = 1; n <= 8; n++) text += `t${n}:p1\n`;
  return text;
}

mistakes.forEach(([what, text], i) => {
  const file = path.join(work, `song${i}.txt`);
  fs.writeFileSync(file, text, 'latin1');
  const run = spawnSync(renderTool, ['--song', file, '--seconds', '0.1', '--output', '/dev/null'], { encoding: 'latin1', timeout: 60000 });
  // The renderer's lines about the song, without its own name and the file's.
  const prefix = `kusolvanta-render: ${file}: `;
  const said = run.stderr.split('\n').filter((l) => l.startsWith(prefix)).map((l) => l.slice(prefix.length));
  const checked = engine.check(text);
  const line = (p, kind) => `${p.line ? `line ${p.line}: ` : ''}${kind}${p.message}`;
  // A refused song gets one line from the renderer; the page lists its warnings as well.
  const page = checked.error ? [line(checked.error, '')] : checked.warnings.map((w) => line(w, 'warning: '));
  check(said.length > 0 && JSON.stringify(page) === JSON.stringify(said) && (run.status !== 0) === (checked.error !== null),
    `${what}: the page says what the renderer says`, `\n  page:     ${page.join('\n            ')}\n  renderer: ${said.join('\n            ')}`);
});

// The page's blank template and examples: songs that play without a warning, here and in the renderer.
const songsDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../src/playground/songs');
const starts = fs.readdirSync(songsDir).filter((f) => f.endsWith('.txt')).sort();
const unclean = starts.filter((f) => {
  const file = path.join(songsDir, f);
  const checked = engine.check(fs.readFileSync(file, 'latin1'));
  const run = spawnSync(renderTool, ['--song', file, '--seconds', '0.1', '--output', '/dev/null'], { encoding: 'latin1', timeout: 60000 });
  return checked.error || checked.warnings.length || run.status !== 0 || /warning/.test(run.stderr);
});
check(starts.length >= 4 && unclean.length === 0, 'the blank template and the examples play without a warning',
  `${starts.join(' ')}; with a problem: ${unclean.join(' ')}`);

fs.rmSync(work, { recursive: true, force: true });
console.log(report.failures ? `playground words test: FAILED (${report.failures})` : 'playground words test: passed');
process.exit(report.failures ? 1 : 0);

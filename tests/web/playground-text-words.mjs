// The playground's text engine under node: the fields of song and scene lines as the parsers read
// them (tabs, blanks, letters other than p, text that is not ASCII), the song's highlighting from
// those answers, and no module of the pages keeping its own list of the engine's words.
// usage: node playground-text-words.mjs WEB_DIR
// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { buildConstants, buildSongText, makeChecks, readArguments } from './web-test-kit.mjs';
import { wordsOf, wordAt } from '../../src/playground/words.mjs';

const [webDir] = readArguments('usage: node playground-text-words.mjs WEB_DIR', 1);
const require = createRequire(import.meta.url);
// The page has the text engine in its picture's module; the build makes it alone for node too.
const engineFile = (ext) => path.resolve(webDir, '..', `tests/web/text-words.${ext}`);
const words = wordsOf(await require(engineFile('js'))({ wasmBinary: fs.readFileSync(engineFile('wasm')) }));
const constants = await buildConstants(webDir);
const { songHighlighting } = await buildSongText(webDir);
const report = makeChecks();
const { check } = report;

// The highlighting of `lines` as the editor asks for it, line after line: [[{ from, to, style }]].
function highlight(lines) {
  const tokenizer = songHighlighting(() => words);
  const state = tokenizer.startState();
  return lines.map((string) => {
    const stream = { string, pos: 0, start: 0, sol() { return this.pos === 0; }, skipToEnd() { this.pos = string.length; } };
    const tokens = [];
    while (stream.pos < string.length) {
      stream.start = stream.pos;
      const style = tokenizer.token(stream, state);
      if (stream.pos <= stream.start) throw new Error(`the tokenizer stands still at ${stream.pos} of ${JSON.stringify(string)}`);
      tokens.push({ from: stream.start, to: stream.pos, style });
    }
    return tokens;
  });
}

// A field of a song line: what the engine says it is, and the style it is shown in.
const songCases = [
  // line, the field's text, its kind, its value (null: any), its style
  ['p1:c3,\td3', '\td3', 'emptyRow', null, null],     // a tab is no blank: no note
  ['p1:c3, d3', 'd3', 'note', 146, 'atom'],           // a blank is removed
  ['\tbpm:120', '\tbpm', 'otherHead', null, 'invalid'],
  ['bpm:\t120', '\t120', 'tempo', 120, 'number'],     // a number may start with one
  ['t1:x1,p2', 'x1', 'patternEntry', 1, 'labelName'], // any letter names a pattern
  ['p1:é3,c3', 'c3', 'note', 130, 'atom'],            // columns, not bytes
  ['p1:vol, 50', '50', 'commandArgument', 50, 'number'],
  ['i1:sinus,1,1,1,1,0', 'sinus', 'unknownWave', null, 'invalid'],
  ['  # é', '# é', 'comment', null, 'comment'],
];
for (const [line, field, kind, value, style] of songCases) {
  const at = line.indexOf(field);
  const word = wordAt(words.songLine(line).words, at + field.length - 1);
  const token = highlight([line])[0].find((t) => t.from <= at && at < t.to);
  check(word && word.kind === kind && word.from === at && word.to === at + field.length && (value === null || word.value === value) &&
    token && token.from === at && token.to === at + field.length && token.style === style,
  `${JSON.stringify(line)}: ${JSON.stringify(field)} is ${kind}, shown as ${style}`, JSON.stringify({ word, token }));
}

// Past the lines the parser reads (blank ones do not count), a line is shown as not read.
const counted = Array.from({ length: constants.maxSongLines }, (_, i) => `p${i % 900}:c3`).flatMap((l) => [l, '   ']);
const lastShown = (lines) => highlight([...lines, 'p1:c3']).pop();
const past = lastShown(counted), within = lastShown(counted.slice(2));
check(past.length === 1 && past[0].style === 'comment' && within.some((t) => t.style === 'atom'),
  `a line after ${constants.maxSongLines} lines that are not blank is shown as not read, the one before is read`,
  JSON.stringify({ past, within }));

// Scene lines: each field at its columns, the refusal from where the parser refuses.
const sceneCases = [
  ['scene 0: chain, glow 2 smooth # ünï', [['chain', 'effect'], ['glow', 'setting'], ['2', 'value'], ['smooth', 'glide'], ['# ünï', 'comment']], null],
  ['scene 0: chäin, glow 2', [['scene', 'head'], ['0', 'row'], ['chäin, glow 2', 'refused']], /^expected the scene's effects/],
  ['  end: song', [['end', 'head'], ['song', 'row']], null],
];
for (const [line, fields, refusal] of sceneCases) {
  const read = words.sceneLine(line);
  const wrong = fields.filter(([text, kind]) => {
    const at = line.indexOf(text);
    return !read.words.some((w) => w.kind === kind && w.from === at && w.to === at + text.length);
  });
  check(wrong.length === 0 && (refusal ? refusal.test(read.refusal ?? '') : read.refusal === null),
    `${JSON.stringify(line)}: each field at its place`, JSON.stringify({ wrong, read }));
}

// The engine's words are the constants module's, generated from its tables; no module of the
// pages writes two or more of one kind as its own string literals.
const families = {
  notes: constants.noteNames, commands: constants.commandNames, waves: constants.waveNames,
  'instrument fields': constants.instrumentFieldNames, effects: constants.sceneEffectNames,
  glides: constants.sceneGlideNames, settings: constants.sceneSettings.map((s) => s.name),
};
check(constants.noteNames.length === 72 && constants.commandNames.includes('vol') && constants.waveNames.includes('kohina') &&
  constants.instrumentFieldNames[0] === 'wave' && constants.rowsPerBar > 0,
'the constants module has the song format\'s words and rows per bar', JSON.stringify(families));
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const sources = ['src/playground', 'src/driver'].flatMap((dir) => fs.readdirSync(path.join(root, dir))
  .filter((f) => /\.(mjs|js|html)$/.test(f)).map((f) => path.join(dir, f)));
const lists = [];
for (const file of sources) {
  const text = fs.readFileSync(path.join(root, file), 'utf8');
  const literals = new Set([...text.matchAll(/(['"`])([A-Za-z0-9-]+)\1/g)].map((m) => m[2]));
  for (const [family, list] of Object.entries(families)) {
    const own = list.filter((w) => literals.has(w));
    if (own.length >= 2) lists.push(`${file}: ${family} ${own.join(' ')}`);
  }
}
check(sources.length > 10 && lists.length === 0, 'no page module keeps its own list of the engine\'s words', lists.join('; '));

report.conclude('playground text words test');

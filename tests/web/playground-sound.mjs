// The playground's engine under node, against kusolvanta-render --raw: an edit takes over with the
// new song's own bytes from the frame where it does, a refused edit leaves the sound as it was, an
// edit during a jump keeps the jump's row, a start from a row, loop passes (through edits), mutes
// and the WAV file.
// usage: node playground-sound.mjs WEB_DIR RENDER_TOOL
// SPDX-License-Identifier: MIT
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { buildConstants, buildSongText, makeChecks, readArguments } from './web-test-kit.mjs';

const [webDir, renderTool] = readArguments('usage: node playground-sound.mjs WEB_DIR RENDER_TOOL', 2);
const { packSong, unpackSong } = await buildSongText(webDir);
// The demo page's sample pool is the browser build's.
const { deviceRate: sampleRate, deviceBufferBytes: bufferBytes, deviceBufferFrames: bufferFrames, deviceFrameBytes: frameBytes,
  samplePoolBytes: demoPoolBytes } = await buildConstants(webDir);
const require = createRequire(import.meta.url);
const createPlayground = require(path.resolve(webDir, 'playground.js'));
const { PlaygroundEngine } = require(path.resolve(webDir, 'play-engine.js'));
const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'playground-sound-'));

const checks = makeChecks();
const { check } = checks;

// kusolvanta-render's bytes of a song text; `args` as on its command line.
let renders = 0;
function render(text, args) {
  const song = path.join(work, `song${renders++}.txt`);
  fs.writeFileSync(song, text, 'latin1');
  const run = spawnSync(renderTool, ['--song', song, '--quiet', '--output', '-', ...args],
    { maxBuffer: 1 << 26, timeout: 120000 });
  if (run.status !== 0) throw new Error(`${renderTool} ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout;
}


// The first byte where `got` and the start of `expected` differ, or -1; `expected` may be longer.
function firstDifference(got, expected) {
  for (let i = 0; i < got.length; i++) if (got[i] !== expected[i]) return i;
  return expected.length >= got.length ? -1 : expected.length;
}

// Emscripten's loader would fetch() a path, which node's fetch refuses: the module gets its bytes.
const wasmBinary = fs.readFileSync(path.resolve(webDir, 'playground.wasm'));
const newEngine = async () => new PlaygroundEngine(await createPlayground({ wasmBinary }));
const engine = await newEngine();
// A row's frames at the song's tempo, by the engine's rule.
const rowFrames = (text) => engine.rowFrames(Number(/bpm:(\d+)/.exec(text)[1]));
const embedded = fs.readFileSync(path.join(root, 'data/song.txt'), 'latin1');
const commands = fs.readFileSync(path.join(root, 'tests/synth/golden/commands.txt'), 'latin1');

// Plays `before` from its start, sends `after` once `editAt` buffers are out, then keeps playing,
// giving the preparation `prepareFrames` frames of mixing per buffer played: the bytes, the frame of
// the new version it took over at and the byte where it did (-1: it never did).
function playThroughEdit(before, after, editAt, prepareFrames, buffersAfter) {
  engine.stop();
  engine.play(1, before, 0);
  while (!engine.advance(1 << 20));
  const out = [];
  let takeoverRow = -1, takeoverAt = -1, takeoverByte = -1, takeoverBuffer = -1, refusal = null;
  for (let b = 0; b < editAt + 4000; b++) {
    if (b === editAt) refusal = engine.edit(2, after);
    if (b >= editAt) engine.advance(prepareFrames);
    const buffer = engine.render();
    out.push(buffer.bytes);
    if (buffer.takeoverFrame >= 0 && takeoverRow < 0) {
      takeoverRow = buffer.takeoverRow;
      takeoverAt = buffer.takeoverAt;
      takeoverByte = b * bufferBytes + buffer.takeoverFrame * frameBytes;
      takeoverBuffer = b;
    }
    const settledAt = takeoverRow >= 0 ? takeoverBuffer : refusal ? editAt : -1;
    if (settledAt >= 0 && b >= settledAt + buffersAfter) break;
  }
  return { bytes: Buffer.concat(out), takeoverRow, takeoverAt, takeoverByte, refusal };
}

// The bytes `text` plays from frame `frame` on, for `seconds`: the render from the frame's row,
// its first frames cut off.
function renderFromFrame(text, frame, seconds, extra = []) {
  const row = Math.trunc(frame / rowFrames(text));
  const bytes = render(text, ['--raw', '--from', String(row), ...(extra.length ? extra : ['--seconds', String(seconds)])]);
  return bytes.subarray((frame - row * rowFrames(text)) * frameBytes);
}

// A song the desktop plays that needs more than the demo page's 4 MiB of sample memory: eight
// pads of 4 s (about 6.3 MiB), and the same with another note.
let pads = 'bpm:125\n';
for (let n = 1; n <= 8; n++) pads += `i${n}:${['sini', 'saha', 'kantti'][n % 3]},400,200,176400,8000,0\n`;
pads += 'p1:c3,00,00,00\n';
for (let n = 1; n <= 8; n++) pads += `t${n}:p1\n`;
const padsHigher = pads.replace('p1:c3', 'p1:e3');
{
  const checked = engine.check(pads);
  check(!checked.error && checked.sampleBytes > demoPoolBytes && checked.demoPoolBytes === demoPoolBytes,
    `a song needing more than ${demoPoolBytes >> 20} MiB of sample memory is taken, and says how much it needs`,
    `${JSON.stringify(checked.error)}, ${checked.sampleBytes} bytes`);
}

// Edits: a note of the embedded song, its tempo (rows of another length), a song of every command
// replaced by the embedded one; early, and with slow preparation (the playing song moves on while
// the new version is being mixed); the big song taking over from the embedded one, and from itself.
const edits = [
  ['the big song taking over from the embedded one', embedded, pads, 60, 1 << 20],
  ['a note of the big song, prepared slower than it plays', pads, padsHigher, 40, 4096],
  ['an instrument of the embedded song', embedded, embedded.replace('i9:sini', 'i9:saha'), 20, 1 << 20],
  ['a note of the bass, as it comes in', embedded, embedded.replace(/^p3:\w+/m, 'p3:a3'), 600, 1 << 20],
  ['the tempo of the embedded song', embedded, embedded.replace('bpm:125', 'bpm:140'), 60, 1 << 20],
  ['another song, prepared slower than it plays', commands, embedded, 900, 4096],
];
for (const [what, before, after, editAt, prepareFrames] of edits) {
  const run = playThroughEdit(before, after, editAt, prepareFrames, 200);
  if (run.takeoverRow < 0) {
    check(false, `${what}: the edit takes over`, 'no buffer reported a takeover');
    continue;
  }
  const old = render(before, ['--raw', '--seconds', String(run.takeoverByte / frameBytes / sampleRate + 5)]);
  const fromRow = renderFromFrame(after, run.takeoverAt, 5);
  const mixedBefore = run.bytes.subarray(0, run.takeoverByte);
  const mixedAfter = run.bytes.subarray(run.takeoverByte);
  // The same row in both: a version of another tempo takes over where a row starts in both.
  const sameRow = Math.trunc(run.takeoverByte / frameBytes / rowFrames(before)) === run.takeoverRow;
  check(sameRow && firstDifference(mixedBefore, old) < 0,
    `${what}: the old song to the bit up to its row ${run.takeoverRow}`,
    `takeover at frame ${run.takeoverByte / frameBytes} (frame ${run.takeoverAt} of the new version), first difference ${firstDifference(mixedBefore, old)}`);
  // The edit is heard: the old song would have gone on otherwise.
  const heard = after !== before && firstDifference(mixedAfter, old.subarray(run.takeoverByte)) >= 0;
  check(heard && mixedAfter.length >= 150 * bufferBytes && firstDifference(mixedAfter, fromRow) < 0,
    `${what}: from there the new song's render from that frame`,
    `${mixedAfter.length} bytes compared, first difference at ${firstDifference(mixedAfter, fromRow)}, ` +
    `the edit ${heard ? 'is' : 'is NOT'} heard in them`);
}

// A refused edit: its line is named, and the song as it was plays on to the bit.
{
  const checked = engine.check(embedded.replace(/\np3:[^\n]*/, '\np3:vol'));
  check(checked.error && checked.error.line === embedded.split('\n').findIndex((l) => l.startsWith('p3:')) + 1,
    'a refused version names its line', JSON.stringify(checked.error));
  const run = playThroughEdit(embedded, embedded.replace('t1:', 't1:p99,'), 30, 1 << 20, 300);
  const whole = render(embedded, ['--raw', '--seconds', String(run.bytes.length / frameBytes / sampleRate)]);
  check(run.refusal && run.takeoverRow < 0 && firstDifference(run.bytes, whole) < 0,
    'a refused edit leaves the song playing as it was', `${JSON.stringify(run.refusal)}, ${run.bytes.length} bytes`);
  engine.stop();
  const far = engine.play(7, embedded, 500000);
  const reach = far && /^row 500000 lies beyond the (\d+) rows that the frame counter reaches$/.exec(far.message);
  check(reach && Number(reach[1]) < 500000 && !engine.playing,
    'a start beyond the frame counter\'s reach is refused in words', JSON.stringify(far));
  const warned = engine.check(embedded.replace(/^p3:\w+/m, 'p3:E3'));
  check(!warned.error && warned.warnings.some((w) => w.line === checked.error.line && /E3/.test(w.message)),
    'a likely mistake is a warning at its line', JSON.stringify(warned.warnings.slice(0, 3)));
}

// An edit while a play from a row is still being prepared: the jump's row is kept, in the new
// version; and an edit while the jump is ready but not yet heard plays the new version there too.
for (const [what, slice] of [['an edit while a jump to row 900 is being prepared', 8192], ['an edit right after a play from row 900', 0]]) {
  const after = embedded.replace('i9:sini', 'i9:saha');
  engine.stop();
  engine.play(11, embedded, 40);
  while (!engine.advance(1 << 20));
  for (let b = 0; b < 10; b++) engine.render();
  engine.stop();
  engine.play(12, embedded, 900);
  let landedEarly = false;
  if (slice) landedEarly = engine.advance(slice);
  engine.edit(13, after);
  while (!engine.advance(1 << 20));
  const out = [];
  let first = null;
  for (let b = 0; b < 100; b++) {
    const buffer = engine.render();
    first ??= buffer;
    out.push(buffer.bytes);
  }
  const bytes = Buffer.concat(out);
  const expected = render(after, ['--raw', '--from', '900', '--seconds', '3']);
  const old = render(embedded, ['--raw', '--from', '900', '--seconds', '3']);
  check(!landedEarly && first.jumped === 1 && first.song === 13 && firstDifference(bytes, expected) < 0 &&
    firstDifference(bytes, old) >= 0, `${what}: the new version is heard from row 900`,
  `first buffer: version ${first.song}, row ${first.row}, jumped ${first.jumped}; first difference ${firstDifference(bytes, expected)}`);
}

// Starting from a row, looping, muting: each against the renderer's own options.
function playFor(text, row, buffers, setup) {
  engine.stop();
  engine.play(3, text, row);
  if (setup) setup();
  while (!engine.advance(1 << 20));
  const out = [];
  for (let b = 0; b < buffers; b++) out.push(engine.render().bytes);
  return Buffer.concat(out);
}
{
  const row = 1000;
  const played = playFor(embedded, row, 100);
  check(firstDifference(played, render(embedded, ['--raw', '--from', String(row), '--seconds', '3'])) < 0,
    `playing from row ${row} gives the render from that row`);

  const [from, to] = [40, 44];
  const passFrames = (to - from) * rowFrames(embedded);
  const looped = playFor(embedded, from, Math.ceil((3 * passFrames) / bufferFrames) + 1, () => engine.setLoop({ from, to }, 3));
  engine.setLoop(null);
  const range = render(embedded, ['--raw', '--from', String(from), '--to', String(to)]);
  const passes = [0, 1, 2].map((k) => looped.subarray(k * passFrames * frameBytes, (k + 1) * passFrames * frameBytes));
  check(passes.every((pass) => firstDifference(pass, range) < 0),
    `three passes of the loop ${from}..${to - 1} each equal the render of those rows`,
    passes.map((pass) => firstDifference(pass, range)).join(', '));

  const padsFromRow = playFor(pads, 2, 150);
  check(firstDifference(padsFromRow, render(pads, ['--raw', '--from', '2', '--seconds', '3.5'])) < 0,
    'the big song played from row 2 gives the render from that row');

  const mutedMix = playFor(commands, 0, 300, () => engine.setMuted((1 << 2) | (1 << 4)));
  engine.setMuted(0);
  check(firstDifference(mutedMix, render(commands, ['--raw', '--mute', '2,4', '--seconds', '7.2'])) < 0,
    'tracks 2 and 4 muted give the render with --mute 2,4');
}

// An edit while a loop plays: the old passes, the new version from where it takes over to the
// loop's end, then its own passes; the loop never lets go (while the new version's loop start is
// still being made the output waits in silence, which is cut out here). Edits early in a pass, in
// its last row, and prepared slowly (the loop comes round while the version is being mixed).
{
  const [from, to] = [40, 44];
  const after = embedded.replace('i9:sini', 'i9:saha');
  const oldPass = render(embedded, ['--raw', '--from', String(from), '--to', String(to)]);
  const newPass = render(after, ['--raw', '--from', String(from), '--to', String(to)]);
  const lastRowBuffer = Math.ceil(((to - from - 1) * rowFrames(embedded)) / bufferFrames) + 1;
  for (const [what, editAt, prepareFrames] of [['an edit early in a loop\'s pass', 3, 1 << 20],
    ['an edit in a loop\'s last row', lastRowBuffer, 1 << 20], ['an edit to a loop, prepared slowly', 3, 4096]]) {
    engine.stop();
    engine.play(4, embedded, from);
    engine.setLoop({ from, to });
    while (!engine.advance(1 << 20));
    const out = [];
    const returns = [];
    let takeover = null, kept = 0, waited = 0;
    for (let b = 0; b < 600 && returns.filter((r) => takeover && r > takeover.byte).length < 3; b++) {
      if (b === editAt) engine.edit(5, after);
      engine.advance(prepareFrames);
      const buffer = engine.render();
      if (buffer.loopFrame >= 0) returns.push(kept + buffer.loopFrame * frameBytes);
      if (buffer.takeoverFrame >= 0) takeover = { byte: kept + buffer.takeoverFrame * frameBytes, at: buffer.takeoverAt };
      const heard = buffer.bytes.subarray(0, buffer.waitFrom >= 0 ? buffer.waitFrom * frameBytes : bufferBytes);
      waited += bufferBytes - heard.length;
      out.push(heard);
      kept += heard.length;
    }
    engine.setLoop(null);
    const bytes = Buffer.concat(out);
    const bounds = [0, ...returns, bytes.length];
    const problems = [];
    if (!takeover) problems.push('no takeover');
    for (let k = 0; takeover && k + 1 < bounds.length; k++) {
      const [start, end] = [bounds[k], bounds[k + 1]];
      const pass = bytes.subarray(start, end);
      const whole = end < bytes.length;  // the last piece is cut short by the test's end
      if (end <= takeover.byte) {
        if (firstDifference(pass, oldPass) >= 0 || (whole && k > 0 && pass.length !== oldPass.length)) problems.push(`old pass ${k}`);
      } else if (start < takeover.byte) {
        const head = bytes.subarray(start, takeover.byte);
        const tail = bytes.subarray(takeover.byte, end);
        const fromTakeover = renderFromFrame(after, takeover.at, 0, ['--to', String(to)]);
        if (firstDifference(head, oldPass) >= 0 || firstDifference(tail, fromTakeover) >= 0 ||
          (whole && tail.length !== fromTakeover.length)) problems.push(`pass ${k} with the takeover at frame ${takeover.at}`);
      } else if (firstDifference(pass, newPass) >= 0 || (whole && pass.length !== newPass.length)) {
        problems.push(`new pass ${k}`);
      }
    }
    const newPasses = returns.filter((r) => takeover && r > takeover.byte).length - 1;
    check(problems.length === 0 && newPasses >= 2,
      `${what}: old passes, the new version from frame ${takeover?.at} on, then ${newPasses} new passes`,
      problems.join(', ') || `${returns.length} returns, ${waited / frameBytes} frames waited for the loop's start`);
  }
}

// "From the cursor": the row the engine finds for a place in the text is where it plays that
// place, started there (its report of what is heard marks it; a track's loop is heard as its first
// entry again). Every pattern row and track entry of a song of every command, some of the embedded
// song; places that are never heard give a reason instead. The places are the starts of the fields
// of the pattern and track lines, found here by splitting at commas.
function fieldStarts(text) {
  const places = [];
  let lineStart = 0;
  for (const line of text.split('\n')) {
    if (/^[pt]\d+:/.test(line)) {
      const fields = [];
      for (let i = line.indexOf(':') + 1; i < line.length; i++)
        if (line[i] !== ' ' && line[i] !== ',' && (line[i - 1] === ',' || line[i - 1] === ':' || line[i - 1] === ' '))
          fields.push({ at: lineStart + i, word: /^[^,]*/.exec(line.slice(i))[0].trim() });
      const args = line[0] === 'p' ? fields.map((f, k) => k > 0 && /^(vol|sld)$/.test(fields[k - 1].word)) : [];
      fields.forEach((f, k) => {
        if (args[k]) return;  // an argument is heard with its command
        places.push({ at: f.at, heardAt: f.word === 'loop' ? fields[0].at : f.at, lineFrom: lineStart, lineTo: lineStart + line.length });
      });
    }
    lineStart += line.length + 1;
  }
  return places;
}
const heardIn = (info, at) => info.entryAt.some((from, t) => t > 0 && t < info.played && from >= 0 && at >= from && at < from + info.entryLength[t]) ||
  info.rowAt.some((from, t) => t > 0 && t < info.played && from >= 0 && at >= from && at < from + info.rowLength[t]);
for (const [name, text, every] of [['a song of every command', commands, 1], ['the embedded song', embedded, 37]]) {
  const places = fieldStarts(text).filter((_, i) => i % every === 0);
  const missed = [];
  let heard = 0, reasons = 0;
  for (const place of places) {
    engine.stop();
    engine.check(text, 6);
    const found = engine.rowAt(6, text, place.at, place.lineFrom, place.lineTo);
    if (found.reason) {
      reasons++;
      continue;
    }
    engine.play(6, text, found.row);
    while (!engine.advance(1 << 20));
    const first = engine.render();
    if (first.row !== found.row || !heardIn(first, place.heardAt))
      missed.push(`${JSON.stringify(text.slice(place.at, place.at + 6))} at row ${found.row}`);
    heard++;
  }
  check(missed.length === 0 && heard > 10, `from the cursor in ${name}: each of ${heard} places is heard at the row found`,
    missed.slice(0, 3).join('; ') || `${reasons} places never heard`);
}
{
  const lineOf = (text, at) => ({ lineFrom: text.lastIndexOf('\n', at - 1) + 1, lineTo: text.indexOf('\n', at) });
  const at = (text, prefix) => text.indexOf(prefix) + prefix.length - 1;
  const cases = [
    [embedded, at(embedded, '\np11:a'), 'pattern 11 is not played by any track'],
    [embedded, at(embedded, 'bpm:1'), 'the cursor is not on a pattern or track line'],
    [commands, commands.indexOf('loop,p1') + 5, 'entry 5 of track 3 is never reached'],
  ];
  for (const [k, [text, pos, reason]] of cases.entries()) {
    const { lineFrom, lineTo } = lineOf(text, pos);
    const found = engine.rowAt(8 + k, text, pos, lineFrom, lineTo);
    check(found.reason === reason, `from the cursor where nothing is heard: ${reason}`, JSON.stringify(found));
  }
}

// The link's packing: any text back as it was; a damaged fragment is refused in words.
{
  const texts = ['', embedded, commands, '# ä ö € 🎵\nbpm:125\n'];
  const back = await Promise.all(texts.map(async (t) => (await unpackSong(await packSong(t))) === t));
  const packed = await packSong(embedded);
  const refusals = await Promise.all(['abc$', packed.slice(0, packed.length >> 1), 'AAAA'].map((p) =>
    unpackSong(p).then(() => '', (error) => error.message)));
  check(back.every(Boolean) && /^[A-Za-z0-9_-]+$/.test(packed) && packed.length < embedded.length / 3,
    `a song packed into a link comes back as it was (the embedded song in ${packed.length} characters)`);
  check(refusals.every((r) => /link/.test(r)), 'a damaged link is refused in words', refusals.join(' | '));
}

// The WAV file, in an engine of its own as the page's second worker has it.
{
  const wavEngine = await newEngine();
  for (const [name, text] of [['the embedded song', embedded], ['a song of every command', commands]]) {
    const wav = Buffer.from(wavEngine.wav(text));
    const expected = render(text, []);
    check(firstDifference(wav, expected) < 0, `the WAV of ${name} is the renderer's, byte for byte`,
      `${wav.length} and ${expected.length} bytes, first difference at ${firstDifference(wav, expected)}`);
  }
  const padsWav = Buffer.from(wavEngine.wavSpan(pads, { from: 1, to: -1, silenced: 1 << 3 }));
  const padsExpected = render(pads, ['--from', '1', '--mute', '3']);
  check(padsWav.length > 44 && firstDifference(padsWav, padsExpected) < 0 && padsWav.length === padsExpected.length,
    'the big song\'s WAV from row 1 with track 3 muted is the renderer\'s, byte for byte',
    `${padsWav.length} and ${padsExpected.length} bytes, first difference at ${firstDifference(padsWav, padsExpected)}`);
  // Told the song's sample memory (the page passes the audio worker's check of the same text), a
  // WAV worker of its own stays within 16 MiB beyond the song's samples (its pool doubling on the
  // way took twice the song: 50.8 MiB for 22.5), and writes the same file.
  const bigPads = pads.replace(/,176400,/g, ',705600,');
  const sampleBytes = (await newEngine()).check(bigPads).sampleBytes;
  const told = await newEngine();
  const toldWav = Buffer.from(told.wavSpan(bigPads, { from: 1, to: 3, silenced: 1 << 3 }, null, sampleBytes));
  const toldExpected = render(bigPads, ['--from', '1', '--to', '3', '--mute', '3']);
  const [workerMiB, songMiB] = [told.m.HEAPU8.length / 1048576, sampleBytes / 1048576];
  check(firstDifference(toldWav, toldExpected) < 0 && toldWav.length === toldExpected.length && workerMiB <= songMiB + 16,
    'told the song\'s sample memory, the WAV worker writes the same file within 16 MiB beyond the song',
    `${workerMiB.toFixed(1)} MiB for ${songMiB.toFixed(1)} MiB of samples`);
  let refused = '';
  try {
    wavEngine.wav('bpm:125\nt1:p1\n');
  } catch (error) {
    refused = error.message;
  }
  check(/instrument|pattern/.test(refused), 'no WAV of a refused song, and why', refused);
}

// The engine's memory while a song plays through 50 edits (each heard a little, as typing would
// be), in an engine of its own: a phone's tab has little to spare.
for (const [name, text, mostMiB] of [['the embedded song', embedded, 64], ['a song of 6 MiB of samples', pads, 128]]) {
  const own = await newEngine();
  own.play(0, text, 0);
  for (let edit = 1; edit <= 50; edit++) {
    own.edit(edit, text.replace('\n', `\n# edit ${edit}\n`).replace(/(p\d+:)([a-g])/i, edit % 2 ? '$1$2' : '$1a'));
    for (let b = 0; b < 40; b++) {
      own.advance(4 * bufferFrames);
      own.render();
    }
  }
  const mib = own.m.HEAPU8.length / 1048576;
  check(mib <= mostMiB, `the engine's memory with ${name} playing after 50 edits is at most ${mostMiB} MiB`,
    `${mib.toFixed(1)} MiB, the song's samples ${(own.check(text).sampleBytes / 1048576).toFixed(1)} MiB`);
}

fs.rmSync(work, { recursive: true, force: true });
console.log(checks.failures ? `playground sound: ${checks.failures} FAILED` : 'playground sound: all passed');
process.exit(checks.failures ? 1 : 0);

// Measures the song playground's time from an edit to hearing it, in headless chromium: edits ahead
// of, at and behind the playhead and an instrument edit (also while a loop holds the row), at rows
// 10, 400 and 900, in the embedded song and in an 8-track song. Prints a table; it measures, it
// never judges a time.
// usage: node edit-latency.mjs WEB_DIR [REPEATS [settled]]
// "settled": each edit waits until the engine's kept states reach the row being heard (as after
// listening there a while); otherwise it comes as soon as the row is heard.
// SPDX-License-Identifier: MIT
//
// An edit is one input into the editor (a token selected and replaced, as a paste or a completed
// word arrives); its time is the page's own clock at that input. It is heard when the audio
// output begins the buffer where the new version takes over, plus the frames before it in that
// buffer: the page's own figure (window.playground.latencies), which counts the pause for typing.
import fs from 'node:fs';
import path from 'node:path';
import { readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir, repeatArg, mode] = readArguments('usage: node edit-latency.mjs WEB_DIR [REPEATS [settled]]', 1);
const repeats = Number(repeatArg || 1);
const settled = mode === 'settled';
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const embedded = fs.readFileSync(path.join(root, 'data/song.txt'), 'latin1');

// Eight tracks of 16-row patterns, 1152 rows before their loop: every instrument sounds often.
function eightTracks() {
  const waves = ['sini', 'saha', 'kohina', 'kantti', 'saha', 'sini', 'saha', 'kantti'];
  const notes = ['c3', 'd3', 'e3', 'f3', 'g3', 'a3', 'b3', 'c4', 'C3', 'D3', 'F3', 'G3'];
  const lines = ['bpm:125'];
  waves.forEach((w, i) => lines.push(`i${i + 1}:${w},2,${4 + i},1,${3000 + 1500 * i},0,${i % 3}`));
  for (let p = 1; p <= 24; p++) {
    const rows = [];
    for (let r = 0; r < 16; r++) rows.push((r * 7 + p * 3) % 5 === 0 ? '00' : notes[(r * p + p) % notes.length]);
    lines.push(`p${p}:${rows.join(',')}`);
  }
  for (let t = 1; t <= 8; t++) {
    const entries = [];
    for (let e = 0; e < 72; e++) entries.push(`p${1 + ((e * (t + 1) + t * 5) % 24)}`);
    lines.push(`t${t}:${entries.join(',')},loop`);
  }
  return `${lines.join('\n')}\n`;
}

const songs = [['embedded song', embedded], ['8-track song', eightTracks()]];
const rows = [10, 400, 900];
const kinds = ['ahead', 'at', 'behind', 'instrument', 'instrument looped'];

// A measurement, not a test: no watchdog (REPEATS may make it long) and no verdict.
const test = await startBrowserTest('edit latency', webDir);
const { browser } = test;

const state = (page) => page.evaluate(() => window.playground.state());

// The edit of `kind` for the song now in the editor, from what the page marks as heard: a
// replacement { from, to, insert }, or null when none fits.
function chooseEdit(text, marks, kind) {
  const lineAt = (pos) => {
    const start = text.lastIndexOf('\n', pos - 1) + 1;
    const end = text.indexOf('\n', pos);
    return { start, end: end < 0 ? text.length : end, text: text.slice(start, end < 0 ? text.length : end) };
  };
  const tracks = marks.filter((m) => /^t\d+:/.test(lineAt(m.from).text));
  const rowsHeard = marks.filter((m) => /^p\d+:/.test(lineAt(m.from).text));
  if (kind === 'at') {
    const mark = rowsHeard.find((m) => /^[a-gA-G][1-6]$/.test(text.slice(m.from, m.to))) || rowsHeard[0];
    if (!mark) return null;
    return { from: mark.from, to: mark.to, insert: text.slice(mark.from, mark.to) === 'c2' ? 'd2' : 'c2' };
  }
  if (kind.startsWith('instrument')) {
    const track = tracks.length ? /^t(\d+):/.exec(lineAt(tracks[0].from).text)[1] : '1';
    const match = new RegExp(`^i${track}:(\\w+)`, 'm').exec(text);
    const from = match.index + match[0].length - match[1].length;
    return { from, to: from + match[1].length, insert: match[1] === 'saha' ? 'sini' : 'saha' };
  }
  // A neighbouring entry of a track line: its pattern replaced by another of the same line.
  for (const mark of tracks) {
    const line = lineAt(mark.from);
    const entries = [];
    const re = /[^,:]+/g;
    re.lastIndex = line.text.indexOf(':') + 1;
    for (let m; (m = re.exec(line.text));) entries.push({ from: line.start + m.index, text: m[0] });
    const here = entries.findIndex((e) => e.from <= mark.from && mark.from < e.from + e.text.length);
    const other = entries[here + (kind === 'ahead' ? 1 : -1)];
    if (here < 0 || !other || !/^p\d+$/.test(other.text.trim())) continue;
    const replacement = entries.find((e) => /^p\d+$/.test(e.text.trim()) && e.text.trim() !== other.text.trim());
    if (!replacement) continue;
    return { from: other.from, to: other.from + other.text.length, insert: replacement.text.trim() };
  }
  // Early in a track's first entry nothing lies behind but the rows of its pattern already played.
  for (const mark of kind === 'behind' ? rowsHeard : []) {
    const line = lineAt(mark.from);
    const fields = [];
    const re = /[^,:]+/g;
    re.lastIndex = line.text.indexOf(':') + 1;
    for (let m; (m = re.exec(line.text));) fields.push({ from: line.start + m.index, text: m[0] });
    const here = fields.findIndex((f) => f.from <= mark.from && mark.from < f.from + f.text.length);
    const other = fields[here - 3];
    if (here < 3 || !/^([a-gA-G][1-6]|0+)$/.test(other.text)) continue;
    return { from: other.from, to: other.from + other.text.length, insert: other.text === 'c2' ? 'd2' : 'c2' };
  }
  return null;
}

const results = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page } = await test.openPlayground(context, '', { timeout: 60000 });
  for (let repeat = 0; repeat < repeats; repeat++) {
    for (const [songName, song] of songs) {
      for (const row of rows) {
        for (const kind of kinds) {
          if ((await state(page)).playing) await page.click('#play');
          await page.evaluate((t) => {
            const { view } = window.playground;
            view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
          }, song);
          const start = Math.max(0, row - 8);
          await page.fill('#from', String(start));
          // A musician listening to a few bars around the row: rows start .. row + 7 loop.
          const looped = kind.endsWith('looped');
          if (looped) {
            await page.fill('#loopFrom', String(start));
            await page.fill('#loopTo', String(row + 8));
          }
          await page.setChecked('#loop', looped);
          await page.click('#play');
          // Playing steadily at the row: heard there, and a few buffers of the output's queue behind it.
          await page.waitForFunction((r) => {
            const s = window.playground.state();
            return s.playing && s.info && s.info.song === s.sentId && s.info.row >= r;
          }, row, { polling: 20, timeout: 120000 });
          if (settled) {
            await page.waitForFunction(() => {
              const { info } = window.playground.state();
              return info && info.keptUpToRow >= info.row;
            }, null, { polling: 50, timeout: 120000 });
          }
          await page.waitForFunction(() => document.querySelectorAll('.cm-heard').length > 0, null, { polling: 20 });
          const marks = await page.evaluate(() => {
            const { view } = window.playground;
            return [...document.querySelectorAll('.cm-heard')].map((e) => {
              const from = view.posAtDOM(e, 0);
              return { from, to: from + e.textContent.length };
            });
          });
          const edit = chooseEdit(song, marks, kind);
          if (!edit) {
            console.log(`${songName.padEnd(14)} row ${String(row).padStart(3)} ${kind.padEnd(17)} no such edit here`);
            continue;
          }
          const before = await page.evaluate(() => window.playground.latencies.length);
          const at = (await state(page)).info.row;
          await page.evaluate((e) => {
            const { view } = window.playground;
            view.dispatch({ selection: { anchor: e.from, head: e.to } });
            view.focus();
          }, edit);
          await page.keyboard.insertText(edit.insert);
          const heard = await page.waitForFunction((n) => window.playground.latencies.length > n, before,
            { polling: 20, timeout: 60000 }).then(() => true, () => false);
          const ms = heard ? await page.evaluate((n) => window.playground.latencies[n], before) : null;
          results.push({ songName, row, kind, ms, at });
          console.log(`${songName.padEnd(14)} row ${String(row).padStart(3)} (heard at ${at}) ${kind.padEnd(17)} ` +
            `${ms === null ? 'not heard' : `${ms.toFixed(0)} ms`}`);
        }
      }
    }
  }
  // Each time the output ran dry the worker keeps one more buffer ahead (up to eight): every later
  // edit is heard that much later.
  console.log(`\nthe output ran dry ${(await state(page)).underruns} times`);
  if ((await state(page)).playing) await page.click('#play');
  await page.setChecked('#loop', false);
  await context.close();
} finally {
  await test.close();
}

const figures = (list) => {
  const heard = list.filter((r) => r.ms !== null).map((r) => r.ms).sort((a, b) => a - b);
  if (!heard.length) return 'nothing heard';
  const median = heard.length % 2 ? heard[heard.length >> 1] : (heard[heard.length / 2 - 1] + heard[heard.length / 2]) / 2;
  return `median ${median.toFixed(0)} ms, worst ${heard[heard.length - 1].toFixed(0)} ms over ${heard.length}` +
    `${heard.length < list.length ? ` (${list.length - heard.length} not heard)` : ''}`;
};
console.log(`\nedit to hearing, the pause for typing included${settled ? ', once the kept states reach the row heard' : ''}:`);
for (const [songName] of songs)
  for (const row of rows) console.log(`  ${songName}, row ${row}: ${figures(results.filter((r) => r.songName === songName && r.row === row))}`);
for (const kind of kinds) console.log(`  ${kind} edits: ${figures(results.filter((r) => r.kind === kind))}`);
for (const row of rows)
  console.log(`  instrument edits (looped or not), row ${row}: ${figures(results.filter((r) => r.kind.startsWith('instrument') && r.row === row))}`);
console.log(`  all: ${figures(results)}`);

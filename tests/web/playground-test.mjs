// The song playground in headless chromium: the editor and its marks, keyboard-only use, an edit
// taking over with the new song's bytes from a row boundary, a refused edit with the sound playing
// on, loop passes, the link, the files in and out (the WAV against the renderer's), and the time
// from an edit to hearing it, over 20 edits; hostile links refused. Each case starts from a page
// of its own (fresh storage, the demo's song), so that one failing hides nothing of the others.
// usage: node playground-test.mjs WEB_DIR RENDER_TOOL [SCREENSHOT_DIR]
// SPDX-License-Identifier: MIT
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { buildConstants, buildSongText, readArguments, recordAudio, recordedStream, runCases, startBrowserTest } from './web-test-kit.mjs';

const [webDir, renderTool, shotDir] = readArguments('usage: node playground-test.mjs WEB_DIR RENDER_TOOL [SCREENSHOT_DIR]', 2);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const embedded = fs.readFileSync(path.join(root, 'data/song.txt'), 'latin1');
const commandsSong = path.join(root, 'tests/synth/golden/commands.txt');
const { deviceRate: sampleRate, deviceBufferFrames: bufferFrames, deviceBufferBytes: bufferBytes, deviceFrameBytes: frameBytes } =
  await buildConstants(webDir);
const { maxSongBytes, maxSongSize } = await buildSongText(webDir);
const latencyEdits = 20;
// The playground's own files, gzipped: 250 KiB for the song's editor and engine, and 50 more for
// the picture beside the scenes (its GL emulation's script and the visuals' WebAssembly, about 58 KiB).
const budgetBytes = 300 * 1024;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'playground-test-'));
let renders = 0;
function render(text, args) {
  const song = path.join(work, `song${renders++}.txt`);
  fs.writeFileSync(song, text, 'utf8');
  const run = spawnSync(renderTool, ['--song', song, '--quiet', '--output', '-', ...args], { maxBuffer: 1 << 26, timeout: 120000 });
  if (run.status !== 0) throw new Error(`${renderTool} ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout;
}
function firstDifference(got, expected) {
  for (let i = 0; i < got.length; i++) if (got[i] !== expected[i]) return i;
  return expected.length >= got.length ? -1 : expected.length;
}

// The texts of the songs the page keeps, and a wait until `text` is one of them.
const keptTexts = async (page) => (await page.evaluate(() => window.playground.songs())).map((song) => song.text);
async function keptSoon(page, text) {
  for (const end = Date.now() + 10000; Date.now() < end; await page.waitForTimeout(50)) if ((await keptTexts(page)).includes(text)) return true;
  return false;
}

const state = (page) => page.evaluate(() => window.playground.state());

// What the worker handed to the audio output since capturing began: the bytes and, per buffer,
// what it played.
async function captured(page) {
  const { base64, infos } = await page.evaluate((bufferBytes) => {
    const list = window.playground.captured;
    const bytes = new Uint8Array(list.length * bufferBytes);
    list.forEach((b, i) => bytes.set(b.bytes, i * bufferBytes));
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { base64: btoa(binary), infos: list.map(({ song, row, jumped, takeoverFrame, takeoverAt, takeoverRow, loopFrame, rowFrames, waitFrom }) =>
      ({ song, row, jumped, takeoverFrame, takeoverAt, takeoverRow, loopFrame, rowFrames, waitFrom })) };
  }, bufferBytes);
  return { bytes: Buffer.from(base64, 'base64'), infos };
}
const waitCaptured = (page, test, timeout = 60000, arg = null) => page.waitForFunction(test, arg, { timeout, polling: 50 })
  .then(() => true, () => false);
const forgetCaptured = (page) => page.evaluate(() => { window.playground.captured.length = 0; });
const heardInfo = async (page) => {
  const { info } = await state(page);
  return info ? `row ${info.row}, song ${info.song}` : 'nothing heard';
};

// Puts the cursor at the end of the first text in the editor that `pattern` matches.
async function cursorAfter(page, pattern) {
  await page.evaluate((source) => {
    const { view } = window.playground;
    const match = new RegExp(source, 'm').exec(view.state.doc.toString());
    view.dispatch({ selection: { anchor: match.index + match[0].length } });
    view.focus();
  }, pattern.source);
}

// The `count` characters before the end of `pattern`'s first match typed over with `insert`, as one
// input (a word selected and replaced), so that a slow machine cannot make versions of a half-typed
// word in between: the editor's text after it.
async function typeOver(page, pattern, count, insert) {
  await cursorAfter(page, pattern);
  for (let i = 0; i < count; i++) await page.keyboard.press('Shift+ArrowLeft');
  await page.keyboard.insertText(insert);
  return (await state(page)).text;
}

// A playground of the case's own, the demo's song in it; offline once loaded (what it needs it has
// loaded), every buffer's bytes kept.
async function freshPage(c, { offline = true } = {}) {
  const context = await c.newContext();
  const { page } = await c.openPlayground(context);
  if (offline) await context.setOffline(true);
  await page.evaluate(() => window.playground.capture(true));
  return { context, page };
}

// Ctrl+Enter in the editor, and a wait until the output has begun `buffers` buffers: an error
// saying what was heard when it has not.
async function startPlaying(page, buffers = 20) {
  await cursorAfter(page, /^bpm:/);
  await page.keyboard.press('Control+Enter');
  if (!await waitCaptured(page, (n) => window.playground.state().heardSeq > n, 60000, buffers))
    throw new Error(`the song does not play: ${await heardInfo(page)}`);
}

// The loop on rows 8 to 11 switched on with Alt+L from the row field B, and a wait for its first return.
async function startLoop(page) {
  await page.fill('#loopFrom', '8');
  await page.fill('#loopTo', '12');
  await page.keyboard.press('Alt+l');
  return waitCaptured(page, () => window.playground.captured.some((b) => b.loopFrame >= 0));
}

// The first buffer of the version a play sent (a play sends the text as a version of its own):
// waited for after the play's version `after` or later has been sent.
async function firstOfPlay(page, after) {
  await waitCaptured(page, (v) => window.playground.state().sentId > v, 30000, after);
  const id = (await state(page)).sentId;
  await waitCaptured(page, (v) => window.playground.captured.some((b) => b.song === v), 60000, id);
  return page.evaluate((v) => window.playground.captured.find((b) => b.song === v) ?? null, id);
}

// A link of a hostile song (deflate packs a repeated letter about 1000 to 1): `pieces` of `piece`.
const packLink = (pieces, piece) => {
  const deflate = zlib.createDeflateRaw();
  const out = [];
  deflate.on('data', (d) => out.push(d));
  const done = new Promise((resolve) => deflate.on('end', resolve));
  for (let i = 0; i < pieces; i++) deflate.write(piece);
  deflate.end();
  return done.then(() => Buffer.concat(out).toString('base64url'));
};
const hostile = [
  ['a 100 MiB song', () => packLink(100, Buffer.alloc(1 << 20, 'x'))],
  ['a 1 GiB song', () => packLink(64, Buffer.alloc(16 << 20, 'x'))],
  ['garbage', async () => Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919) % 251)).toString('base64url')],
];

const cases = [
  { name: 'the page loads from its folder, the demo\'s song with its warnings', seconds: 60, async run(c) {
    const context = await c.newContext();
    const requested = new Set();
    context.on('request', (request) => requested.add(request.url()));
    const { page } = await c.openPlayground(context);
    // Everything comes from the page's folder, within the budget.
    const files = [...requested].filter((url) => url.startsWith(test.address)).map((url) => new URL(url).pathname.slice(1));
    const foreign = [...requested].filter((url) => !url.startsWith(test.address) && !/^(data|blob):/.test(url));
    const gzipped = files.reduce((sum, name) => sum + zlib.gzipSync(fs.readFileSync(path.join(webDir, name)), { level: 9 }).length, 0);
    c.check(foreign.length === 0 && files.includes('playground.wasm') && gzipped <= budgetBytes,
      `the page loads only from its folder, ${files.length} files, ${(gzipped / 1024).toFixed(0)} KiB gzipped ` +
      `(at most ${budgetBytes / 1024})`, [...files, ...foreign].join(' '));
    // The editor starts with the demo's song and its warnings (its kick's inverted envelope and two
    // sketch patterns), each listed and marked in the gutter.
    c.check((await state(page)).text === embedded, 'the editor starts with the embedded song');
    await page.waitForSelector('.cm-lint-marker-warning');
    const listed = await page.textContent('#problems');
    const markers = await page.locator('.cm-lint-marker-warning').count();
    c.check(/line 22: pattern 11 is never played/.test(listed) && /line 27: pattern 16 is never played/.test(listed) &&
      markers === (listed.match(/line \d+:/g) || []).length, 'its warnings are listed and marked in the gutter',
    `${markers} marks: ${listed}`);
  } },

  { name: 'keyboard only: Tab reaches everything, Ctrl+Enter plays', seconds: 90, async run(c) {
    const { page } = await freshPage(c);
    await page.waitForSelector('.cm-lint-marker-warning');  // the problems listed, to be reached too
    const reached = new Set();
    await page.evaluate(() => document.activeElement.blur());
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => {
        const e = document.activeElement;
        return e.id || (e.classList.contains('cm-content') ? 'editor' : e.getAttribute('aria-label') || e.textContent);
      }));
    }
    const controls = ['play', 'from', 'fromCursor', 'loop', 'loopFrom', 'loopTo', 'copyLink', 'open', 'saveText', 'saveWav', 'saveFlac',
      'seeIt', 'reset', 'showHelp', 'follow', 'songName', 'newSong', 'duplicateSong', 'deleteSong', 'example', 'openExample', 'editor'];
    c.check(controls.every((r) => reached.has(r)) && [...reached].some((r) => /never played/.test(r)),
      'Tab reaches every control, the editor and the problems', controls.filter((r) => !reached.has(r)).join(' ') || 'all');
    await cursorAfter(page, /^bpm:/);
    await page.keyboard.press('Control+Enter');
    c.check(await waitCaptured(page, () => window.playground.captured.length > 40 && window.playground.state().heardSeq > 20),
      'Ctrl+Enter in the editor plays', await heardInfo(page));
  } },

  { name: 'an edit typed while it plays takes over exactly', seconds: 120, async run(c) {
    // The old song up to where it takes over, the new one's render from there.
    const { page } = await freshPage(c);
    await startPlaying(page);
    const edited = await typeOver(page, /^i9:sini/, 4, 'saha');
    const tookOver = await waitCaptured(page, () => {
      const list = window.playground.captured;
      const at = list.findIndex((b) => b.takeoverFrame >= 0);
      return at >= 0 && list.length > at + 120;
    });
    const { bytes, infos } = await captured(page);
    const at = infos.findIndex((b) => b.takeoverFrame >= 0);
    if (at < 0) throw new Error(`no version took over: ${await heardInfo(page)}`);
    const byte = at * bufferBytes + infos[at].takeoverFrame * frameBytes;
    const row = infos[at].takeoverRow;
    const before = render(embedded, ['--raw', '--seconds', String(byte / frameBytes / sampleRate + 1)]);
    const after = render(edited, ['--raw', '--from', String(row), '--seconds', '4'])
      .subarray((infos[at].takeoverAt - row * infos[at].rowFrames) * frameBytes);
    c.check(tookOver && edited !== embedded && infos.filter((b) => b.takeoverFrame >= 0).length === 1 && firstDifference(bytes.subarray(0, byte), before) < 0 &&
      firstDifference(bytes.subarray(byte), after) < 0,
    'a typed edit: the old song up to where the new one takes over, then the new song\'s render from that frame',
    `row ${row}, ${byte} bytes before and ${bytes.length - byte} after, first differences ` +
      `${firstDifference(bytes.subarray(0, byte), before)} and ${firstDifference(bytes.subarray(byte), after)}`);
  } },

  { name: 'a refused edit while it plays, and its undo', seconds: 120, async run(c) {
    // Its line is marked, the message shows on hover and in the list, the sound plays on; undoing
    // it brings the version before back.
    const { page } = await freshPage(c);
    await startPlaying(page);
    await forgetCaptured(page);
    const liveBefore = (await state(page)).liveId;
    await cursorAfter(page, /^bpm:/);
    await page.keyboard.type('x');
    await page.waitForSelector('.cm-lint-marker-error', { timeout: 20000 });
    const markerY = (await page.locator('.cm-lint-marker-error').boundingBox()).y;
    const lineBox = await page.locator('.cm-line').first().boundingBox();
    await page.locator('.cm-lint-marker-error').hover();
    const tooltip = await page.waitForSelector('.cm-tooltip-lint', { timeout: 10000 }).then((e) => e.textContent(), () => '');
    c.check(Math.abs(markerY - lineBox.y) < lineBox.height && /tempo/.test(tooltip) &&
      /line 1: refused: the tempo "x125" is not a number/.test(await page.textContent('#problems')),
    'a refused edit is marked at its line, with the reason on hover and in the list', tooltip);
    const playedOn = await waitCaptured(page, () => window.playground.captured.length > 100);
    const { infos } = await captured(page);
    c.check(playedOn && liveBefore >= 0 && infos.every((b) => b.song === liveBefore && b.takeoverFrame < 0),
      'the song as it was plays on', `${infos.length} buffers, songs ${[...new Set(infos.map((b) => b.song))]}, heard before ${liveBefore}`);
    await page.keyboard.press('Control+z');
    c.check(await waitCaptured(page, () => window.playground.captured.some((b) => b.takeoverFrame >= 0), 30000) &&
      await page.locator('.cm-lint-marker-error').count() === 0, 'undoing it clears the mark and the version plays');
  } },

  { name: 'the loop by keyboard: every pass the same bytes, Alt+L again ends it', seconds: 120, async run(c) {
    const { page } = await freshPage(c);
    await startPlaying(page);
    await forgetCaptured(page);
    await startLoop(page);
    c.check(await waitCaptured(page, () => window.playground.captured.filter((b) => b.loopFrame >= 0).length >= 3),
      'Alt+L loops', await heardInfo(page));
    const { bytes, infos } = await captured(page);
    const range = render(embedded, ['--raw', '--from', '8', '--to', '12']);
    const returns = infos.flatMap((b, i) => (b.loopFrame >= 0 ? [i * bufferBytes + b.loopFrame * frameBytes] : []));
    const passes = returns.slice(0, -1).map((start, k) => bytes.subarray(start, returns[k + 1]));
    c.check(passes.length >= 2 && passes.every((p) => p.length === range.length && firstDifference(p, range) < 0),
      'every pass of the loop is the render of rows 8 to 11', passes.map((p) => firstDifference(p, range)).join(', '));
    await cursorAfter(page, /^bpm:/);  // this time from the editor, whose keymap takes it
    await page.keyboard.press('Alt+l');
    c.check(!(await page.isChecked('#loop')), 'Alt+L again ends the loop');
  } },

  { name: 'an edit while the loop plays: the loop holds, with the new version', seconds: 120, async run(c) {
    const { page } = await freshPage(c);
    await startPlaying(page);
    if (!await startLoop(page)) throw new Error(`the loop does not return: ${await heardInfo(page)}`);
    await forgetCaptured(page);
    const loopEdited = await typeOver(page, /^i9:sini/, 4, 'saha');
    const loopHeld = await waitCaptured(page, () => {
      const list = window.playground.captured;
      const at = list.findIndex((b) => b.takeoverFrame >= 0);
      return at >= 0 && list.slice(at + 1).filter((b) => b.loopFrame >= 0).length >= 3;
    });
    const { bytes, infos } = await captured(page);
    const range = render(loopEdited, ['--raw', '--from', '8', '--to', '12']);
    // The output's waits for the new version's loop start are cut out; positions count what is heard.
    const heard = [];
    const returns = [];
    let takeoverAt = -1, kept = 0;
    infos.forEach((b, i) => {
      const part = bytes.subarray(i * bufferBytes, i * bufferBytes + (b.waitFrom >= 0 ? b.waitFrom * frameBytes : bufferBytes));
      if (b.takeoverFrame >= 0 && takeoverAt < 0) takeoverAt = kept + b.takeoverFrame * frameBytes;
      if (b.loopFrame >= 0 && takeoverAt >= 0) returns.push(kept + b.loopFrame * frameBytes);
      heard.push(part);
      kept += part.length;
    });
    const stream = Buffer.concat(heard);
    const passes = returns.slice(0, -1).map((start, k) => stream.subarray(start, returns[k + 1]));
    const rows = infos.filter((b) => b.song >= 0).map((b) => b.row);
    c.check(loopHeld && loopEdited !== embedded && passes.length >= 2 &&
      passes.every((p) => p.length === range.length && firstDifference(p, range) < 0) &&
      rows.every((r) => r >= 8 && r < 12),
    'an edit while the loop plays: the loop holds, every pass after it is the new version\'s render of rows 8 to 11',
    `${passes.length} passes, first differences ${passes.map((p) => firstDifference(p, range)).join(', ')}, rows ${Math.min(...rows)} to ${Math.max(...rows)}`);
  } },

  { name: 'mute and solo by keyboard', seconds: 60, async run(c) {
    // Mute and solo are there for every track, reached by keyboard.
    const { page } = await freshPage(c);
    await startPlaying(page);
    await page.focus('[aria-label="solo track 8"]');
    await page.keyboard.press('Space');
    c.check(await page.isChecked('[aria-label="solo track 8"]') && await page.locator('#tracks tr').count() === 10,
      'a track soloed by keyboard; ten tracks shown');
    await page.keyboard.press('Space');
    if (shotDir) {
      fs.mkdirSync(shotDir, { recursive: true });
      await page.screenshot({ path: path.join(shotDir, 'playground-desktop.png') });
    }
  } },

  { name: 'the time from an edit to hearing it', seconds: 180, async run(c) {
    // A note of the bass changed back and forth while the song plays.
    const { page } = await freshPage(c);
    await startPlaying(page);
    const heardBefore = (await page.evaluate(() => window.playground.latencies.length));
    const firstRow = (await state(page)).info.row;
    let heardAll = true;
    for (let k = 0; k < latencyEdits; k++) {
      await cursorAfter(page, /^p3:/);
      await page.keyboard.press('Shift+ArrowRight');
      await page.keyboard.press('Shift+ArrowRight');
      await page.keyboard.insertText(k % 2 ? 'e3' : 'a3');
      heardAll &&= await waitCaptured(page, (n) => window.playground.latencies.length > n, 30000, heardBefore + k);
    }
    const latencies = (await page.evaluate(() => window.playground.latencies)).slice(heardBefore);
    const sorted = [...latencies].sort((a, b) => a - b);
    c.check(heardAll && latencies.length === latencyEdits, `each of ${latencyEdits} edits is heard`, `${latencies.length} heard`);
    console.log(`     edit to hearing it, over ${latencies.length} edits at rows ${firstRow} to ${(await state(page)).info.row}: ` +
      `median ${sorted[sorted.length >> 1]?.toFixed(0)} ms, worst ${sorted[sorted.length - 1]?.toFixed(0)} ms ` +
      `(the pause in typing included); the output ran dry ${(await state(page)).underruns} times`);
  } },

  { name: 'Ctrl+Shift+Enter plays from the cursor', seconds: 120, async run(c) {
    // From a track entry, while the song plays: the first buffer heard is of that entry's row.
    const { page } = await freshPage(c);
    await startPlaying(page);
    const entry = /^t10:p2,p14,/m.exec(embedded);
    const cursorPos = entry.index + entry[0].length;
    await cursorAfter(page, /^t10:p2,p14,/);
    await forgetCaptured(page);
    const sentBefore = (await state(page)).sentId;
    await page.keyboard.press('Control+Shift+Enter');
    // The engine finds the row first; the play then sends the text as a version of its own, whose
    // first buffer marks, for track 10, the entry under the cursor.
    const first = await firstOfPlay(page, sentBefore);
    const marked = first && cursorPos >= first.entryAt[10] && cursorPos < first.entryAt[10] + first.entryLength[10];
    c.check(marked && first.row > 0 && await page.inputValue('#from') === String(first.row),
      'Ctrl+Shift+Enter plays from the row of the track entry under the cursor',
      `row ${first?.row}, track 10 heard at ${first?.entryAt[10]}, the cursor at ${cursorPos}`);
  } },

  { name: 'playing from the row field, and an edit typed right after a play from row 900', seconds: 150, async run(c) {
    // Kept in one case: the states kept while row 1000 is reached make the jump to row 900 and the
    // edit's version there quick (from a fresh page that edit takes about 30 s more).
    const { page } = await freshPage(c);
    await page.fill('#from', '1000');
    const sentBefore = (await state(page)).sentId;
    await page.keyboard.press('Control+Enter');
    const first1000 = await firstOfPlay(page, sentBefore);
    c.check(first1000?.row === 1000, 'playing from the row field starts at that row', `row ${first1000?.row}`);
    // The edit typed right after the play: the jump's row is kept, and the edit is heard there with
    // the new version's bytes.
    await page.keyboard.press('Control+Enter');
    await page.fill('#from', '900');
    await forgetCaptured(page);
    await cursorAfter(page, /^i8:kantti/);
    const playId = (await state(page)).sentId + 1;
    await page.keyboard.press('Control+Enter');
    const jumpEdited = await typeOver(page, /^i8:kantti/, 6, 'saha');
    await waitCaptured(page, (v) => window.playground.state().sentId > v, 30000, playId);
    const editId = (await state(page)).sentId;
    const jumpHeard = await waitCaptured(page, (v) => {
      const list = window.playground.captured;
      const at = list.findIndex((b) => b.song === v);
      return at >= 0 && list.length > at + 60;
    }, 60000, editId);
    const { bytes, infos } = await captured(page);
    const afterPlay = infos.filter((b) => b.song >= playId);
    const at = infos.findIndex((b) => b.song === editId);
    const first = infos[at];
    // From row 900, or from where the new version took over after the jump had landed there.
    const from = !first ? 0 : first.jumped ? 900 * first.rowFrames : first.takeoverAt;
    const row = Math.trunc(from / (first?.rowFrames || 1));
    const expected = first ? render(jumpEdited, ['--raw', '--from', String(row), '--seconds', '3']).subarray((from - row * first.rowFrames) * frameBytes) : Buffer.alloc(0);
    const start = at * bufferBytes + (first && !first.jumped ? first.takeoverFrame * frameBytes : 0);
    c.check(jumpHeard && jumpEdited !== embedded && afterPlay.length > 0 && afterPlay.every((b) => b.row >= 900) &&
      firstDifference(bytes.subarray(start, start + 50 * bufferBytes), expected) < 0,
    'an edit right after a play from row 900: every buffer is at row 900 or later, the edit heard there exactly',
    `rows ${afterPlay.length ? Math.min(...afterPlay.map((b) => b.row)) : '-'} on, the new version from frame ${from}${first?.jumped ? ' (where the jump landed)' : ''}, ` +
      `first difference ${firstDifference(bytes.subarray(start, start + 50 * bufferBytes), expected)}`);
  } },

  { name: 'row fields that hold no row are refused in words', seconds: 60, async run(c) {
    // Each refused where it is used, and nothing plays or renders.
    const { page } = await freshPage(c);
    const refusals = [
      ['a play from row -1', [['#from', '-1']], '#play', /^"from row" needs a whole number from 0$/],
      ['a WAV file from row 2.5', [['#from', '2.5']], '#saveWav', /^"from row" needs a whole number from 0$/],
      ['a loop from row 12 to row 8', [['#loopFrom', '12'], ['#loopTo', '8']], '#loop', /^the loop needs rows A < B/],
      ['a loop of no rows', [['#loopFrom', '8'], ['#loopTo', '8']], '#loop', /^the loop needs rows A < B/],
    ];
    for (const [what, fields, button, said] of refusals) {
      for (const [field, value] of fields) await page.fill(field, value);
      await page.click(button);
      const after = await page.evaluate(() => ({ status: document.getElementById('status').textContent,
        playing: window.playground.state().playing, loop: document.getElementById('loop').checked }));
      c.check(said.test(after.status) && !after.playing && !after.loop, `${what} is refused in words`, JSON.stringify(after));
      await page.fill('#from', '0');
    }
  } },

  { name: 'the editor follows what is heard; Ctrl+Enter from the page stops', seconds: 90, async run(c) {
    // Scrolled away to the end of the long track lines, the editor brings a pattern row being heard
    // back into view.
    const { page } = await freshPage(c);
    await page.fill('#from', '900');
    await startPlaying(page);
    await page.evaluate(() => document.activeElement.blur());  // a focused editor's caret would pull the view back
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
      const scroller = document.querySelector('.cm-scroller');
      scroller.scrollLeft = scroller.scrollWidth;
      scroller.scrollTop = scroller.scrollHeight;
      done();
    })));
    const followed = await page.waitForFunction(() => {
      const box = document.querySelector('.cm-scroller').getBoundingClientRect();
      return [...document.querySelectorAll('.cm-heard')].some((mark) => {
        const r = mark.getBoundingClientRect();
        return /^p\d/.test(mark.closest('.cm-line')?.textContent || '') && r.bottom > box.top && r.top < box.bottom &&
          r.right > box.left && r.left < box.right;
      });
    }, null, { timeout: 20000 }).then(() => true, () => false);
    c.check(followed, 'the editor keeps a heard pattern row in view',
      `marks seen: ${await page.evaluate(() => [...document.querySelectorAll('.cm-heard')].map((m) => m.textContent).join(' '))}`);
    // The focus is on the page, not in the editor.
    await page.keyboard.press('Control+Enter');
    c.check(!(await state(page)).playing, 'Ctrl+Enter stops');
  } },

  { name: 'the text and the WAV file downloaded', seconds: 150, async run(c) {
    const { page } = await freshPage(c);
    const text = await typeOver(page, /^i8:kantti/, 6, 'saha');
    await page.fill('#from', '900');
    const [textDownload] = await Promise.all([page.waitForEvent('download'), page.click('#saveText')]);
    c.check(fs.readFileSync(await textDownload.path(), 'utf8') === text && text !== embedded, 'the downloaded text is the editor\'s');
    const [wavDownload] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), page.click('#saveWav')]);
    const wav = fs.readFileSync(await wavDownload.path());
    const expectedWav = render(text, ['--from', await page.inputValue('#from')]);
    c.check(firstDifference(wav, expectedWav) < 0 && wav.length === expectedWav.length,
      'the downloaded WAV is kusolvanta-render\'s of the song from the row field, byte for byte',
      `${wav.length} and ${expectedWav.length} bytes, first difference ${firstDifference(wav, expectedWav)}`);
  } },

  { name: '"See it": the demo\'s page plays the edited song', seconds: 120, async run(c) {
    const { context, page } = await freshPage(c, { offline: false });
    const seenSong = await typeOver(page, /^i9:sini/, 4, 'saha');
    await keptSoon(page, seenSong);
    await context.addInitScript(recordAudio);
    const [demo] = await Promise.all([context.waitForEvent('page'), page.click('#seeIt')]);
    await demo.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready');
    c.check(await demo.locator('a[href="play.html"]').isVisible(), 'the demo\'s start screen links back to the playground');
    await demo.click('#watch');
    const seeBuffers = 200;
    const seen = await recordedStream(demo, seeBuffers, bufferFrames, sampleRate);
    const expectedSeen = render(seenSong, ['--raw', '--seconds', '5']);
    c.check(seen.exact && seenSong !== embedded && firstDifference(seen.bytes, expectedSeen) < 0 &&
      firstDifference(seen.bytes, render(embedded, ['--raw', '--seconds', '5'])) >= 0,
    `"See it" opens the demo playing the edited song: its first ${seeBuffers} buffers are that song's`,
    `first difference ${firstDifference(seen.bytes, expectedSeen)}`);
  } },

  { name: 'a copied link opens the song elsewhere; a damaged one says so', seconds: 90, async run(c) {
    const { page } = await freshPage(c, { offline: false });
    const text = await typeOver(page, /^i9:sini/, 4, 'saha');
    await page.click('#copyLink');
    await page.waitForFunction(() => document.getElementById('link').value !== '', null, { timeout: 10000 });
    const link = await page.inputValue('#link');
    const other = await c.newContext({ viewport: { width: 1000, height: 700 } });
    const fromLink = await c.openPlayground(other, new URL(link).hash);
    await fromLink.page.waitForFunction((t) => window.playground.state().text === t, text, { timeout: 10000 }).catch(() => {});
    c.check((await state(fromLink.page)).text === text && text !== embedded && /#song=[A-Za-z0-9_-]+(&name=[^&]*)?$/.test(link) && link.length < 4000,
      'a copied link opens the same song elsewhere', `${link.length} characters`);
    const broken = await c.openPlayground(other, '#song=abc$');
    await broken.page.waitForFunction(() => /link/.test(document.getElementById('status').textContent), null, { timeout: 10000 })
      .catch(() => {});
    c.check(/link holds characters/.test(await broken.page.textContent('#status')), 'a damaged link says so',
      await broken.page.textContent('#status'));
  } },

  // Hostile links: a 100 MiB and a 1 GiB song and garbage. Each gets one sentence, and the editor
  // and the kept song stay as they were.
  ...hostile.map(([what, makeFragment]) => ({ name: `a link with ${what}`, seconds: 90, async run(c) {
    const fragment = await makeFragment();
    const kept = 'bpm:125\n# the song kept from before\ni1:saha,2,5,1,400,0\np1:c3\nt1:p1\n';
    const { page } = await c.openPlayground(await c.newContext({ viewport: { width: 1000, height: 700 } }));
    // The song kept: the open one, typed over and saved.
    await page.evaluate((t) => window.playground.view.dispatch({ changes: { from: 0, to: window.playground.view.state.doc.length, insert: t } }), kept);
    await keptSoon(page, kept);
    // A fresh load, as opening the link does (not a change of the fragment alone).
    await page.goto('about:blank');
    await page.goto(`${test.address}play.html#song=${fragment}`);
    const took = await page.waitForFunction(
      () => /link/.test(document.getElementById('status').textContent) && performance.now(), null,
      { timeout: 30000, polling: 20 }).then((h) => h.jsonValue(), () => -1);
    const said = await page.textContent('#status');
    const scriptLoaded = await page.evaluate(() =>
      performance.getEntriesByType('resource').find((e) => /play\.js$/.test(e.name))?.responseEnd ?? 0);
    await page.waitForFunction(() => window.playground?.ready, null, { timeout: 30000 }).catch(() => {});
    const after = { text: (await state(page)).text, stored: await keptTexts(page) };
    console.log(`     ${what} (${fragment.length} characters): "${said}" ${Math.round(took)} ms into the page's load, ` +
      `${Math.round(took - scriptLoaded)} ms after its script arrived`);
    c.check(/link/.test(said) && !/\n/.test(said) && after.text === kept && after.stored.length === 1 && after.stored[0] === kept,
      `a link with ${what} is refused in one sentence, and the editor and the kept songs are as they were`,
      `status "${said}", editor ${after.text.length} characters, kept ${after.stored.map((t) => t.length).join(', ')}`);
  } })),

  { name: 'pastes and a kept text over the bound', seconds: 90, async run(c) {
    // A paste over the bound or with a NUL character is not made; a kept text over the bound is not
    // loaded (another version of the page may have left it).
    const { page } = await c.openPlayground(await c.newContext({ viewport: { width: 1000, height: 700 } }));
    const before = (await state(page)).text;
    for (const [what, insert] of [[`a paste of ${maxSongSize} and one byte`, 'x'.repeat(maxSongBytes + 1)], ['a paste with a NUL', 'c3\0']]) {
      const said = await page.evaluate((t) => {
        window.playground.view.dispatch({ changes: { from: 0, insert: t }, userEvent: 'input.paste' });
        return document.getElementById('status').textContent;
      }, insert);
      c.check((await state(page)).text === before && /left as it was/.test(said) && !/\n/.test(said),
        `${what} is refused in one sentence and the text stays as it was`, said);
    }
    // One byte over the bound, over the text of the song the tab has open.
    await page.evaluate(async (size) => {
      const other = await window.playground.anotherTab();
      const [song] = await window.playground.songs();
      await other.save(song.id, 'x'.repeat(size), song.rev, song.scenes);
      other.close();
    }, maxSongBytes + 1);
    await page.reload();
    await page.waitForFunction(() => window.playground?.ready);
    const reloaded = await page.evaluate(() => ({ text: window.playground.state().text,
      said: document.getElementById('status').textContent }));
    c.check(reloaded.text === embedded && /not loaded/.test(reloaded.said),
      'a kept text over the bound is not loaded, and the page says so', reloaded.said);
  } },

  { name: 'song files opened and dropped, kept over a reload', seconds: 90, async run(c) {
    const { page } = await freshPage(c, { offline: false });
    await page.setInputFiles('#file', commandsSong);
    const opened = fs.readFileSync(commandsSong, 'latin1');
    await page.waitForFunction((t) => window.playground.state().text === t, opened, { timeout: 10000 }).catch(() => {});
    c.check((await state(page)).text === opened, 'a song file opened with the button');
    await page.evaluate((t) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([t], 'dropped.txt', { type: 'text/plain' }));
      document.getElementById('editor').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, embedded);
    await page.waitForFunction((t) => window.playground.state().text === t, embedded, { timeout: 10000 }).catch(() => {});
    c.check((await state(page)).text === embedded, 'a song file dropped on the editor');
    await keptSoon(page, embedded);
    await page.reload();
    await page.waitForFunction(() => window.playground?.ready);
    c.check((await state(page)).text === embedded, 'the text survives a reload');
  } },

  { name: 'a phone', seconds: 90, async run(c) {
    // Everything within the width, the editor tall enough to write in, the controls reachable.
    const phone = await c.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const { page } = await c.openPlayground(phone);
    await page.tap('#play');
    await page.waitForFunction(() => window.playground.state().heardSeq > 20, null, { timeout: 30000 }).catch(() => {});
    const layout = await page.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      editor: document.getElementById('editor').getBoundingClientRect().height,
      play: document.getElementById('play').getBoundingClientRect().bottom,
    }));
    c.check(layout.width <= 390 && layout.editor >= 300 && layout.play < 200 && (await state(page)).heardSeq > 20,
      'on a phone the page fits its width, the editor is tall and play works', JSON.stringify(layout));
    if (shotDir) await page.screenshot({ path: path.join(shotDir, 'playground-phone.png') });
  } },
];

// Nothing here may hang: every case has its own limit, the cases together one, and the watchdog
// ends everything.
const test = await startBrowserTest('playground test', webDir, { watchdogSeconds: 480 });
await test.finish(() => runCases(test, cases, { totalSeconds: 450 }), { cleanup: () => fs.rmSync(work, { recursive: true, force: true }) });

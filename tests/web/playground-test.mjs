// The song playground in headless chromium: the editor and its marks, keyboard-only use, an edit
// taking over with the new song's bytes from a row boundary, a refused edit with the sound playing
// on, loop passes, the link, the files in and out (the WAV against the renderer's), and the time
// from an edit to hearing it, over 20 edits; hostile links refused.
// usage: node playground-test.mjs WEB_DIR RENDER_TOOL [SCREENSHOT_DIR]
// SPDX-License-Identifier: MIT
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { buildConstants, buildSongText, readArguments, recordAudio, recordedStream, startBrowserTest } from './web-test-kit.mjs';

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

// Nothing here may hang: every wait has its own limit, and the watchdog ends everything.
const test = await startBrowserTest('playground test', webDir, { watchdogSeconds: 480 });
const { browser, check } = test;

const openPlayground = (context, hash = '') => test.openPlayground(context, hash);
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

await test.finish(async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const requested = new Set();
  context.on('request', (request) => requested.add(request.url()));
  const { page, problems } = await openPlayground(context);

  // Everything comes from the page's folder, within the budget.
  const files = [...requested].filter((url) => url.startsWith(test.address)).map((url) => new URL(url).pathname.slice(1));
  const foreign = [...requested].filter((url) => !url.startsWith(test.address) && !/^(data|blob):/.test(url));
  const gzipped = files.reduce((sum, name) => sum + zlib.gzipSync(fs.readFileSync(path.join(webDir, name)), { level: 9 }).length, 0);
  check(foreign.length === 0 && files.includes('playground.wasm') && gzipped <= budgetBytes,
    `the page loads only from its folder, ${files.length} files, ${(gzipped / 1024).toFixed(0)} KiB gzipped ` +
    `(at most ${budgetBytes / 1024})`, [...files, ...foreign].join(' '));

  // The editor starts with the demo's song and its warnings (its kick's inverted envelope and two
  // sketch patterns), each listed and marked in the gutter.
  check((await state(page)).text === embedded, 'the editor starts with the embedded song');
  await page.waitForSelector('.cm-lint-marker-warning');
  const listed = await page.textContent('#problems');
  const markers = await page.locator('.cm-lint-marker-warning').count();
  check(/line 22: pattern 11 is never played/.test(listed) && /line 27: pattern 16 is never played/.test(listed) &&
    markers === (listed.match(/line \d+:/g) || []).length, 'its warnings are listed and marked in the gutter',
  `${markers} marks: ${listed}`);

  // From here to "See it" the page is offline: what it needs it has loaded.
  await context.setOffline(true);

  // Keyboard only: Tab reaches every control and the editor; Ctrl+Enter in the editor plays.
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
  check(controls.every((c) => reached.has(c)) && [...reached].some((r) => /never played/.test(r)),
    'Tab reaches every control, the editor and the problems', controls.filter((c) => !reached.has(c)).join(' ') || 'all');
  await page.evaluate(() => window.playground.capture(true));
  await cursorAfter(page, /^bpm:/);
  await page.keyboard.press('Control+Enter');
  check(await waitCaptured(page, () => window.playground.captured.length > 40 && window.playground.state().heardSeq > 20),
    'Ctrl+Enter in the editor plays', await heardInfo(page));

  // An edit typed while it plays: the old song up to where it takes over, the new one's render from there.
  // Typed as one input (a word selected and replaced), so that a slow machine cannot make
  // versions of the half-typed word in between.
  await cursorAfter(page, /^i9:sini/);
  for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+ArrowLeft');
  await page.keyboard.insertText('saha');
  const edited = (await state(page)).text;
  const tookOver = await waitCaptured(page, () => {
    const list = window.playground.captured;
    const at = list.findIndex((b) => b.takeoverFrame >= 0);
    return at >= 0 && list.length > at + 120;
  });
  {
    const { bytes, infos } = await captured(page);
    const at = infos.findIndex((b) => b.takeoverFrame >= 0);
    const byte = at * bufferBytes + infos[at].takeoverFrame * frameBytes;
    const row = infos[at].takeoverRow;
    const before = render(embedded, ['--raw', '--seconds', String(byte / frameBytes / sampleRate + 1)]);
    const after = render(edited, ['--raw', '--from', String(row), '--seconds', '4'])
      .subarray((infos[at].takeoverAt - row * infos[at].rowFrames) * frameBytes);
    check(tookOver && edited !== embedded && infos.filter((b) => b.takeoverFrame >= 0).length === 1 && firstDifference(bytes.subarray(0, byte), before) < 0 &&
      firstDifference(bytes.subarray(byte), after) < 0,
    'a typed edit: the old song up to where the new one takes over, then the new song\'s render from that frame',
    `row ${row}, ${byte} bytes before and ${bytes.length - byte} after, first differences ` +
      `${firstDifference(bytes.subarray(0, byte), before)} and ${firstDifference(bytes.subarray(byte), after)}`);
  }

  // A refused edit: its line is marked, the message shows on hover and in the list, the sound
  // plays on; undoing it brings the version before back.
  await page.evaluate(() => { window.playground.captured.length = 0; });
  const liveBefore = (await state(page)).liveId;
  await cursorAfter(page, /^bpm:/);
  await page.keyboard.type('x');
  await page.waitForSelector('.cm-lint-marker-error', { timeout: 20000 });
  const markerY = (await page.locator('.cm-lint-marker-error').boundingBox()).y;
  const lineBox = await page.locator('.cm-line').first().boundingBox();
  await page.locator('.cm-lint-marker-error').hover();
  const tooltip = await page.waitForSelector('.cm-tooltip-lint', { timeout: 10000 }).then((e) => e.textContent(), () => '');
  check(Math.abs(markerY - lineBox.y) < lineBox.height && /tempo/.test(tooltip) &&
    /line 1: refused: the tempo "x125" is not a number/.test(await page.textContent('#problems')),
  'a refused edit is marked at its line, with the reason on hover and in the list', tooltip);
  const playedOn = await waitCaptured(page, () => window.playground.captured.length > 100);
  {
    const { infos } = await captured(page);
    check(playedOn && infos.every((b) => b.song === liveBefore && b.takeoverFrame < 0),
      'the song as it was plays on', `${infos.length} buffers, songs ${[...new Set(infos.map((b) => b.song))]}`);
  }
  await page.keyboard.press('Control+z');
  check(await waitCaptured(page, () => window.playground.captured.some((b) => b.takeoverFrame >= 0), 30000) &&
    await page.locator('.cm-lint-marker-error').count() === 0, 'undoing it clears the mark and the version plays');

  // The loop by keyboard: Alt+L plays rows A..B-1 over and over, every pass the same bytes.
  await page.fill('#loopFrom', '8');
  await page.fill('#loopTo', '12');
  await page.evaluate(() => { window.playground.captured.length = 0; });
  await page.keyboard.press('Alt+l');
  check(await waitCaptured(page, () => window.playground.captured.filter((b) => b.loopFrame >= 0).length >= 3),
    'Alt+L loops', await heardInfo(page));
  {
    const { bytes, infos } = await captured(page);
    const returns = infos.flatMap((b, i) => (b.loopFrame >= 0 ? [i * bufferBytes + b.loopFrame * frameBytes] : []));
    const range = render(edited, ['--raw', '--from', '8', '--to', '12']);
    const passes = returns.slice(0, -1).map((start, k) => bytes.subarray(start, returns[k + 1]));
    check(passes.length >= 2 && passes.every((p) => p.length === range.length && firstDifference(p, range) < 0),
      'every pass of the loop is the render of rows 8 to 11', passes.map((p) => firstDifference(p, range)).join(', '));
  }
  // An edit while the loop plays: the loop holds, and its passes become the new version's.
  await page.evaluate(() => { window.playground.captured.length = 0; });
  await cursorAfter(page, /^i9:saha/);
  for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+ArrowLeft');
  await page.keyboard.insertText('sini');
  const loopEdited = (await state(page)).text;
  const loopHeld = await waitCaptured(page, () => {
    const list = window.playground.captured;
    const at = list.findIndex((b) => b.takeoverFrame >= 0);
    return at >= 0 && list.slice(at + 1).filter((b) => b.loopFrame >= 0).length >= 3;
  });
  {
    const { bytes, infos } = await captured(page);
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
    const range = render(loopEdited, ['--raw', '--from', '8', '--to', '12']);
    const passes = returns.slice(0, -1).map((start, k) => stream.subarray(start, returns[k + 1]));
    const rows = infos.filter((b) => b.song >= 0).map((b) => b.row);
    check(loopHeld && loopEdited !== edited && passes.length >= 2 &&
      passes.every((p) => p.length === range.length && firstDifference(p, range) < 0) &&
      rows.every((r) => r >= 8 && r < 12),
    'an edit while the loop plays: the loop holds, every pass after it is the new version\'s render of rows 8 to 11',
    `${passes.length} passes, first differences ${passes.map((p) => firstDifference(p, range)).join(', ')}, rows ${Math.min(...rows)} to ${Math.max(...rows)}`);
  }
  await page.keyboard.press('Alt+l');
  check(!(await page.isChecked('#loop')), 'Alt+L again ends the loop');

  // Mute and solo are there for every track, reached by keyboard.
  await page.focus('[aria-label="solo track 8"]');
  await page.keyboard.press('Space');
  check(await page.isChecked('[aria-label="solo track 8"]') && await page.locator('#tracks tr').count() === 10,
    'a track soloed by keyboard; ten tracks shown');
  await page.keyboard.press('Space');
  if (shotDir) {
    fs.mkdirSync(shotDir, { recursive: true });
    await page.screenshot({ path: path.join(shotDir, 'playground-desktop.png') });
  }

  // The time from an edit to hearing it: a note of the bass changed back and forth.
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
  check(heardAll && latencies.length === latencyEdits, `each of ${latencyEdits} edits is heard`, `${latencies.length} heard`);
  console.log(`     edit to hearing it, over ${latencies.length} edits at rows ${firstRow} to ${(await state(page)).info.row}: ` +
    `median ${sorted[sorted.length >> 1]?.toFixed(0)} ms, worst ${sorted[sorted.length - 1]?.toFixed(0)} ms ` +
    `(the pause in typing included); the output ran dry ${(await state(page)).underruns} times`);
  // Playing from the cursor (a track entry) and from the row field: the first buffer heard is of that row.
  const firstRowHeard = async () => {
    const id = (await state(page)).sentId;  // a play sends the text as a version of its own
    await waitCaptured(page, (v) => window.playground.captured.some((b) => b.song === v), 60000, id);
    return page.evaluate((v) => window.playground.captured.find((b) => b.song === v).row, id);
  };
  const cursorText = (await state(page)).text;
  const entry = /^t10:p2,p14,/m.exec(cursorText);
  const cursorPos = entry.index + entry[0].length;
  await cursorAfter(page, /^t10:p2,p14,/);
  await page.evaluate(() => { window.playground.captured.length = 0; });
  const sentBefore = (await state(page)).sentId;
  await page.keyboard.press('Control+Shift+Enter');
  // The engine finds the row first; the play then sends the text as a version of its own.
  await waitCaptured(page, (v) => window.playground.state().sentId > v, 30000, sentBefore);
  const cursorRow = await firstRowHeard();
  // The first buffer of that version marks, for track 10, the entry under the cursor.
  const cursorInfo = await page.evaluate((v) => window.playground.captured.find((b) => b.song === v), (await state(page)).sentId);
  const marked = cursorInfo && cursorPos >= cursorInfo.entryAt[10] && cursorPos < cursorInfo.entryAt[10] + cursorInfo.entryLength[10];
  check(marked && cursorRow > 0 && await page.inputValue('#from') === String(cursorRow),
    'Ctrl+Shift+Enter plays from the row of the track entry under the cursor',
    `row ${cursorRow}, track 10 heard at ${cursorInfo?.entryAt[10]}, the cursor at ${cursorPos}`);
  await page.fill('#from', '1000');
  await page.keyboard.press('Control+Enter');
  await page.evaluate(() => { window.playground.captured.length = 0; });
  await page.keyboard.press('Control+Enter');
  const fieldRow = await firstRowHeard();
  check(fieldRow === 1000, 'playing from the row field starts at that row', `row ${fieldRow}`);

  // An edit typed right after a play from row 900: the jump's row is kept, and the edit is heard
  // there with the new version's bytes.
  await page.keyboard.press('Control+Enter');
  await page.fill('#from', '900');
  await page.evaluate(() => { window.playground.captured.length = 0; });
  await cursorAfter(page, /^i8:kantti/);
  const playId = (await state(page)).sentId + 1;
  await page.keyboard.press('Control+Enter');
  for (let i = 0; i < 6; i++) await page.keyboard.press('Shift+ArrowLeft');
  await page.keyboard.insertText('saha');
  const jumpEdited = (await state(page)).text;
  await waitCaptured(page, (v) => window.playground.state().sentId > v, 30000, playId);
  const editId = (await state(page)).sentId;
  const jumpHeard = await waitCaptured(page, (v) => {
    const list = window.playground.captured;
    const at = list.findIndex((b) => b.song === v);
    return at >= 0 && list.length > at + 60;
  }, 60000, editId);
  {
    const { bytes, infos } = await captured(page);
    const afterPlay = infos.filter((b) => b.song >= playId);
    const at = infos.findIndex((b) => b.song === editId);
    const first = infos[at];
    // From row 900, or from where the new version took over after the jump had landed there.
    const from = !first ? 0 : first.jumped ? 900 * first.rowFrames : first.takeoverAt;
    const row = Math.trunc(from / (first?.rowFrames || 1));
    const expected = first ? render(jumpEdited, ['--raw', '--from', String(row), '--seconds', '3']).subarray((from - row * first.rowFrames) * frameBytes) : Buffer.alloc(0);
    const start = at * bufferBytes + (first && !first.jumped ? first.takeoverFrame * frameBytes : 0);
    check(jumpHeard && jumpEdited !== edited && afterPlay.length > 0 && afterPlay.every((b) => b.row >= 900) &&
      firstDifference(bytes.subarray(start, start + 50 * bufferBytes), expected) < 0,
    'an edit right after a play from row 900: every buffer is at row 900 or later, the edit heard there exactly',
    `rows ${afterPlay.length ? Math.min(...afterPlay.map((b) => b.row)) : '-'} on, the new version from frame ${from}${first?.jumped ? ' (where the jump landed)' : ''}, ` +
      `first difference ${firstDifference(bytes.subarray(start, start + 50 * bufferBytes), expected)}`);
  }
  // The editor follows: scrolled away to the end of the long track lines, it brings a pattern row
  // being heard back into view.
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
  check(followed, 'the editor keeps a heard pattern row in view',
    `marks seen: ${await page.evaluate(() => [...document.querySelectorAll('.cm-heard')].map((m) => m.textContent).join(' '))}`);
  await page.keyboard.press('Control+Enter');
  check(!(await state(page)).playing, 'Ctrl+Enter stops');
  const text = (await state(page)).text;

  const [textDownload] = await Promise.all([page.waitForEvent('download'), page.click('#saveText')]);
  check(fs.readFileSync(await textDownload.path(), 'utf8') === text, 'the downloaded text is the editor\'s');
  const [wavDownload] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), page.click('#saveWav')]);
  const wav = fs.readFileSync(await wavDownload.path());
  const expectedWav = render(text, ['--from', await page.inputValue('#from')]);
  check(firstDifference(wav, expectedWav) < 0 && wav.length === expectedWav.length,
    'the downloaded WAV is kusolvanta-render\'s of the song from the row field, byte for byte',
    `${wav.length} and ${expectedWav.length} bytes, first difference ${firstDifference(wav, expectedWav)}`);

  await context.setOffline(false);

  // "See it": the demo's page plays the edited song, to the bit.
  await context.addInitScript(recordAudio);
  const [demo] = await Promise.all([context.waitForEvent('page'), page.click('#seeIt')]);
  await demo.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready');
  check(await demo.locator('a[href="play.html"]').isVisible(), 'the demo\'s start screen links back to the playground');
  await demo.click('#watch');
  const seeBuffers = 200;
  const seen = await recordedStream(demo, seeBuffers, bufferFrames, sampleRate);
  const seenSong = (await state(page)).text;
  const expectedSeen = render(seenSong, ['--raw', '--seconds', '5']);
  check(seen.exact && seenSong !== embedded && firstDifference(seen.bytes, expectedSeen) < 0 &&
    firstDifference(seen.bytes, render(embedded, ['--raw', '--seconds', '5'])) >= 0,
  `"See it" opens the demo playing the edited song: its first ${seeBuffers} buffers are that song's`,
  `first difference ${firstDifference(seen.bytes, expectedSeen)}`);
  await demo.close();

  // Keep and share: the link, a file opened and one dropped, a reload.
  await page.click('#copyLink');
  await page.waitForFunction(() => document.getElementById('link').value !== '', null, { timeout: 10000 });
  const link = await page.inputValue('#link');
  const other = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const fromLink = await openPlayground(other, new URL(link).hash);
  await fromLink.page.waitForFunction((t) => window.playground.state().text === t, text, { timeout: 10000 }).catch(() => {});
  check((await state(fromLink.page)).text === text && /#song=[A-Za-z0-9_-]+(&name=[^&]*)?$/.test(link) && link.length < 4000,
    'a copied link opens the same song elsewhere', `${link.length} characters`);
  const broken = await openPlayground(other, '#song=abc$');
  await broken.page.waitForFunction(() => /link/.test(document.getElementById('status').textContent), null, { timeout: 10000 })
    .catch(() => {});
  check(/link holds characters/.test(await broken.page.textContent('#status')), 'a damaged link says so',
    await broken.page.textContent('#status'));
  check(fromLink.problems.length + broken.problems.length === 0, 'no console error on the linked pages',
    [...fromLink.problems, ...broken.problems].join(' | '));
  await other.close();

  // Hostile links: a 100 MiB and a 1 GiB song (deflate packs a repeated letter about 1000 to 1)
  // and garbage. Each gets one sentence, and the editor and the kept song stay as they were.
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
    ['a 100 MiB song', await packLink(100, Buffer.alloc(1 << 20, 'x'))],
    ['a 1 GiB song', await packLink(64, Buffer.alloc(16 << 20, 'x'))],
    ['garbage', Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7919) % 251)).toString('base64url')],
  ];
  const kept = 'bpm:125\n# the song kept from before\ni1:saha,2,5,1,400,0\np1:c3\nt1:p1\n';
  for (const [what, fragment] of hostile) {
    const hostileContext = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    const first = await openPlayground(hostileContext);
    // The song kept: the open one, typed over and saved.
    await first.page.evaluate((t) => window.playground.view.dispatch({ changes: { from: 0, to: window.playground.view.state.doc.length, insert: t } }), kept);
    await keptSoon(first.page, kept);
    // A fresh load, as opening the link does (not a change of the fragment alone).
    await first.page.goto('about:blank');
    await first.page.goto(`${test.address}play.html#song=${fragment}`);
    const took = await first.page.waitForFunction(
      () => /link/.test(document.getElementById('status').textContent) && performance.now(), null,
      { timeout: 30000, polling: 20 }).then((h) => h.jsonValue(), () => -1);
    const said = await first.page.textContent('#status');
    const scriptLoaded = await first.page.evaluate(() =>
      performance.getEntriesByType('resource').find((e) => /play\.js$/.test(e.name))?.responseEnd ?? 0);
    await first.page.waitForFunction(() => window.playground?.ready, null, { timeout: 30000 }).catch(() => {});
    const after = { text: (await state(first.page)).text, stored: await keptTexts(first.page) };
    console.log(`-- ${what} (${fragment.length} characters): "${said}" ${Math.round(took)} ms into the page's load, ` +
      `${Math.round(took - scriptLoaded)} ms after its script arrived`);
    check(/link/.test(said) && !/\n/.test(said) && after.text === kept && after.stored.length === 1 && after.stored[0] === kept,
      `a link with ${what} is refused in one sentence, and the editor and the kept songs are as they were`,
      `status "${said}", editor ${after.text.length} characters, kept ${after.stored.map((t) => t.length).join(', ')}`);
    check(first.problems.length === 0, `no console error after a link with ${what}`, first.problems.join(' | '));
    await hostileContext.close();
  }

  // A paste over the bound or with a NUL character is not made; a kept text over the bound is not
  // loaded (another version of the page may have left it).
  {
    const boundContext = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    const bounded = await openPlayground(boundContext);
    const before = (await state(bounded.page)).text;
    for (const [what, insert] of [[`a paste of ${maxSongSize} and one byte`, 'x'.repeat(maxSongBytes + 1)], ['a paste with a NUL', 'c3\0']]) {
      const said = await bounded.page.evaluate((t) => {
        window.playground.view.dispatch({ changes: { from: 0, insert: t }, userEvent: 'input.paste' });
        return document.getElementById('status').textContent;
      }, insert);
      check((await state(bounded.page)).text === before && /left as it was/.test(said) && !/\n/.test(said),
        `${what} is refused in one sentence and the text stays as it was`, said);
    }
    // One byte over the bound, over the text of the song the tab has open.
    await bounded.page.evaluate(async (size) => {
      const other = await window.playground.anotherTab();
      const [song] = await window.playground.songs();
      await other.save(song.id, 'x'.repeat(size), song.rev, song.scenes);
      other.close();
    }, maxSongBytes + 1);
    await bounded.page.reload();
    await bounded.page.waitForFunction(() => window.playground?.ready);
    const reloaded = await bounded.page.evaluate(() => ({ text: window.playground.state().text,
      said: document.getElementById('status').textContent }));
    check(reloaded.text === embedded && /not loaded/.test(reloaded.said),
      'a kept text over the bound is not loaded, and the page says so', reloaded.said);
    check(bounded.problems.length === 0, 'no console error after refused pastes', bounded.problems.join(' | '));
    await boundContext.close();
  }

  await page.setInputFiles('#file', commandsSong);
  const opened = fs.readFileSync(commandsSong, 'latin1');
  await page.waitForFunction((t) => window.playground.state().text === t, opened, { timeout: 10000 }).catch(() => {});
  check((await state(page)).text === opened, 'a song file opened with the button');
  await page.evaluate((t) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([t], 'dropped.txt', { type: 'text/plain' }));
    document.getElementById('editor').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, embedded);
  await page.waitForFunction((t) => window.playground.state().text === t, embedded, { timeout: 10000 }).catch(() => {});
  check((await state(page)).text === embedded, 'a song file dropped on the editor');
  await page.waitForTimeout(0);
  await keptSoon(page, embedded);
  await page.reload();
  await page.waitForFunction(() => window.playground?.ready);
  check((await state(page)).text === embedded, 'the text survives a reload');
  check(problems.length === 0, 'the console shows no error', problems.slice(0, 5).join(' | '));
  await context.close();

  // A phone: everything within the width, the editor tall enough to write in, the controls reachable.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const small = await openPlayground(phone);
  await small.page.tap('#play');
  await small.page.waitForFunction(() => window.playground.state().heardSeq > 20, null, { timeout: 30000 }).catch(() => {});
  const layout = await small.page.evaluate(() => ({
    width: document.documentElement.scrollWidth,
    editor: document.getElementById('editor').getBoundingClientRect().height,
    play: document.getElementById('play').getBoundingClientRect().bottom,
  }));
  check(layout.width <= 390 && layout.editor >= 300 && layout.play < 200 && (await state(small.page)).heardSeq > 20,
    'on a phone the page fits its width, the editor is tall and play works', JSON.stringify(layout));
  if (shotDir) await small.page.screenshot({ path: path.join(shotDir, 'playground-phone.png') });
  check(small.problems.length === 0, 'no console error on a phone', small.problems.join(' | '));
  await phone.close();
}, { cleanup: () => fs.rmSync(work, { recursive: true, force: true }) });

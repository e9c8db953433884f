// The playground's help in headless chromium, from the keyboard: the manual's panel (F1), hover
// help on a note, a command and an instrument field in the manual's words, completion of notes,
// commands, waves and pattern numbers, a note and an instrument heard alone (against the
// renderer), the examples opening without a problem, and a phone.
// usage: node playground-help-test.mjs WEB_DIR RENDER_TOOL [SCREENSHOT_DIR]
// SPDX-License-Identifier: MIT
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildConstants, hoverHelp, readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir, renderTool, shotDir] = readArguments('usage: node playground-help-test.mjs WEB_DIR RENDER_TOOL [SCREENSHOT_DIR]', 2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'playground-help-'));
function render(text) {
  fs.writeFileSync(path.join(work, 'song.txt'), text, 'latin1');
  const run = spawnSync(renderTool, ['--song', path.join(work, 'song.txt'), '--quiet', '--output', '-'], { maxBuffer: 1 << 26, timeout: 60000 });
  return run.status === 0 ? run.stdout : Buffer.alloc(0);
}
// The demo's row at its tempo, 125, which the song below has too.
const { rowFrames: demoRowFrames } = await buildConstants(webDir);
const test = await startBrowserTest('playground help test', webDir, { watchdogSeconds: 240 });
const { browser, check } = test;

// p3 to p5: a tab is no blank to the parser, so help and highlighting must not take it for one.
const song = 'bpm:125\ni1:sini,400,200,6000,8000,0\np1:c4,echo1,e4,00\np2:g4\np3:c4,\te4\n\tp4:g4\np5:c4, e4\nt1:p1,\n';
const problems = [];
const openPage = async (context) => (await test.openPlayground(context, '', { timeout: 20000, problems })).page;
// Puts the cursor at the end of `before` in the song's text.
async function cursorAfter(page, before) {
  await page.evaluate((at) => {
    const { view } = window.playground;
    view.dispatch({ selection: { anchor: view.state.doc.toString().indexOf(at) + at.length } });
    view.focus();
  }, before);
}
// The hover help shown with the pointer on the text `word` (its first occurrence after `after`).
async function hoverOn(page, after, word) {
  const at = await page.evaluate(([a, w]) => {
    const text = window.playground.view.state.doc.toString();
    return text.indexOf(w, text.indexOf(a)) + 1;
  }, [after, word]);
  return hoverHelp(page, 'view', at);
}
// Ctrl+Space, once no completion list is open: the options it lists.
async function completions(page) {
  await page.waitForSelector('.cm-tooltip-autocomplete', { state: 'detached', timeout: 5000 }).catch(() => {});
  await page.keyboard.press('Control+Space');
  return page.waitForFunction(() => {
    const items = [...document.querySelectorAll('.cm-tooltip-autocomplete li')].map((i) => i.textContent);
    return items.length ? items : null;
  }, null, { timeout: 5000, polling: 50 }).then((handle) => handle.jsonValue(), () => []);
}

await test.finish(async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await openPage(context);
  await context.setOffline(true);  // all the help needs came with the page
  await page.evaluate((t) => {
    const { view } = window.playground;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
  }, song);

  // The manual's panel: F1 opens it, Escape closes it, the editor has the focus again.
  await cursorAfter(page, 'p2:');
  await page.keyboard.press('F1');
  const panel = await page.evaluate(() => ({
    open: document.getElementById('help').open,
    heads: [...document.querySelectorAll('#helpText h3')].map((h) => h.textContent),
    terms: [...document.querySelectorAll('#helpText dt')].map((d) => d.textContent),
    focus: document.activeElement.id,
  }));
  if (shotDir) await page.screenshot({ path: path.join(shotDir, 'playground-help.png') });
  await page.keyboard.press('Escape');
  const closed = await page.evaluate(() => !document.getElementById('help').open &&
    document.activeElement.classList.contains('cm-content'));
  check(panel.open && panel.focus === 'helpText' && ['SYNOPSIS', 'INSTRUMENTS', 'PATTERNS', 'TRACKS', 'WARNINGS'].every((h) => panel.heads.includes(h)) &&
    panel.terms.includes('echo1, echo0') && panel.terms.includes('vol,N') && closed,
  'F1 shows the song format\'s manual, Escape goes back to the editor', JSON.stringify({ ...panel, closed }));

  // Hover help, in the manual's words.
  const onNote = await hoverOn(page, 'p1:', 'e4');
  const onCommand = await hoverOn(page, 'p1:', 'echo1');
  const onField = await hoverOn(page, 'i1:', '400');
  check(/^note E4\. A note: a lowercase letter c, d, e, f, g, a, b/.test(onNote) &&
    /^echo1: Send the channel into its echo line/.test(onCommand) &&
    /^ATTACK of instrument 1: Lengths of the four envelope phases/.test(onField),
  'hovering a note, a command and an instrument field tells what it is', `${onNote} | ${onCommand} | ${onField}`);
  // As the parser reads them: a field after a tab plays as an empty row, a head after one is no
  // head, a field after a blank is a note; the text's colour says the same.
  const colourOf = (after, word) => page.evaluate(([a, w]) => {
    const { view } = window.playground;
    const text = view.state.doc.toString();
    const box = view.coordsAtPos(text.indexOf(w, text.indexOf(a)) + 1);
    return getComputedStyle(document.elementFromPoint(box.left + 1, (box.top + box.bottom) / 2)).color;
  }, [after, word]);
  const plain = await page.evaluate(() => getComputedStyle(document.querySelector('.cm-line')).color);
  const tabCases = [
    ['p3:', 'e4', /^"\te4": /, plain],
    ['\tp', 'p4', /^"\tp4" is no head/, 'rgb(255, 138, 128)'],
    ['p5:', 'e4', /^note E4\./, 'rgb(143, 208, 255)'],
  ];
  for (const [after, word, said, colour] of tabCases) {
    const help = await hoverOn(page, after, word);
    const shown = await colourOf(after, word);
    check(said.test(help) && shown === colour, `${JSON.stringify(after)}…${word}: help and colour as the parser reads it`,
      JSON.stringify({ help, shown, colour }));
  }
  const onTempo = await hoverOn(page, 'bpm:', '125');
  check(new RegExp(`^tempo 125: a row is ${demoRowFrames} frames\\. `).test(onTempo),
    'hovering the tempo gives the engine\'s row length at it', onTempo);

  // Completion (Ctrl+Space): commands and notes in a pattern, waves, the song's patterns in a track.
  await cursorAfter(page, 'p2:g4');
  await page.keyboard.type(',ec');
  const inPattern = await completions(page);
  await page.keyboard.press('Enter');
  const accepted = await page.evaluate(() => window.playground.state().text.includes('p2:g4,echo'));
  await page.keyboard.type(',C');
  const notes = await completions(page);
  await page.keyboard.press('Escape');
  await cursorAfter(page, 'i1:si');
  const inWave = await completions(page);
  await page.keyboard.press('Escape');
  await cursorAfter(page, 't1:p1,');
  const inTrack = await completions(page);
  await page.keyboard.press('Escape');
  check(inPattern.some((c) => c.startsWith('echo1')) && inPattern.some((c) => c.startsWith('echo0')) && accepted &&
    notes.some((c) => c.startsWith('C4')) &&
    inWave.length === 1 && inWave[0].startsWith('sini') && inTrack.some((c) => c.startsWith('p1')) &&
    inTrack.some((c) => c.startsWith('p2')) && inTrack.some((c) => c.startsWith('loop')),
  'Ctrl+Space completes commands, notes, waves and the song\'s patterns',
  JSON.stringify({ inPattern: inPattern.slice(0, 4), notes: notes.slice(0, 6), inWave, inTrack }));

  // Alt+A: the note under the cursor alone on its track's instrument, an instrument alone, the
  // renderer's sound of that one note; nothing on a comment.
  const heardAlone = async (before) => {
    await page.evaluate(() => { window.playground.auditioned = null; });
    await cursorAfter(page, before);
    await page.keyboard.press('Alt+a');
    await page.waitForFunction(() => window.playground.auditioned, null, { timeout: 30000 }).catch(() => {});
    const got = await page.evaluate(() => window.playground.auditioned &&
      { song: window.playground.auditioned.song, bytes: Array.from(window.playground.auditioned.bytes) });
    return got && { ...got, same: Buffer.from(got.bytes).equals(render(got.song)), status: await page.textContent('#status') };
  };
  const note = await heardAlone('p1:c4,echo1,e');
  const voice = await heardAlone('i1:si');
  await page.evaluate((t) => {
    const { view } = window.playground;
    view.dispatch({ changes: { from: 0, insert: '# a comment\n' } });
  }, null);
  await cursorAfter(page, '# a');
  await page.keyboard.press('Alt+a');
  const onComment = await page.textContent('#status');
  check(note?.same && /^p999:e4$/m.test(note.song) && /^t1:p999$/m.test(note.song) && !/^p1:/m.test(note.song) &&
    /e4 on instrument 1, alone/.test(note.status) && voice?.same && /^p999:c4$/m.test(voice.song) &&
    /^nothing to hear alone/.test(onComment),
  'Alt+A plays the note or instrument under the cursor alone, as the renderer renders it',
  JSON.stringify({ note: note && [note.song, note.same, note.status], voice: voice && [voice.same, voice.status], onComment }));

  // A track entry names its pattern with any letter before the number, as the parser reads it.
  await page.evaluate(() => {
    const { view } = window.playground;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: 'bpm:125\ni2:saha,400,200,6000,8000,0\ni1:sini,400,200,6000,8000,0\np1:g4\nt2:x1\nt1:p1\n' } });
  });
  const anyLetter = await heardAlone('p1:g');
  check(anyLetter?.same && /^t2:p999$/m.test(anyLetter.song) && /g4 on instrument 2, alone/.test(anyLetter.status),
    'Alt+A on a note of a pattern that t2:x1 plays uses instrument 2', JSON.stringify(anyLetter && [anyLetter.song, anyLetter.status]));

  // Every example, and the blank template, opens as a song with no problem.
  const examples = await page.$$eval('#example option', (o) => o.map((x) => x.value));
  const found = {};
  for (const value of examples) {
    await page.selectOption('#example', value);
    await page.focus('#openExample');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.playground.state().sentId > 0 && !/loading/.test(document.getElementById('status').textContent));
    await page.waitForTimeout(0);
    await page.waitForFunction(() => document.getElementById('problems').children.length === 0, null, { timeout: 5000 }).catch(() => {});
    found[value] = await page.$$eval('#problems li', (items) => items.map((i) => i.textContent));
  }
  check(examples.length === 4 && Object.values(found).every((p) => p.length === 0),
    'the blank template and the three examples open with no problem', JSON.stringify(found));
  await context.close();

  // A phone: the manual's panel within the width.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const small = await openPage(phone);
  await small.tap('#showHelp');
  const box = await small.evaluate(() => {
    const r = document.getElementById('help').getBoundingClientRect();
    return { left: r.left, right: r.right, scroll: document.getElementById('helpText').scrollHeight };
  });
  check(box.left >= 0 && box.right <= 390 && box.scroll > 1000, 'on a phone the manual\'s panel fits the width', JSON.stringify(box));
  if (shotDir) await small.screenshot({ path: path.join(shotDir, 'playground-help-phone.png') });
  await phone.close();
  check(problems.length === 0, 'no console error', problems.slice(0, 5).join(' | '));
}, { cleanup: () => fs.rmSync(work, { recursive: true, force: true }) });

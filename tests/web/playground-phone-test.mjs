// The playground on a phone (390x844, touch) in headless chromium: a 47-line song edited at line 40
// and played without scrolling back (the bar with Play, the row and the loop stays on screen), long
// lines wrapped with their heads in view, hover help clear of the line being edited.
// usage: node playground-phone-test.mjs WEB_DIR [SCREENSHOT_DIR]
// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import path from 'node:path';
import { readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir, shotDir] = readArguments('usage: node playground-phone-test.mjs WEB_DIR [SCREENSHOT_DIR]', 1);
const test = await startBrowserTest('playground phone test', webDir, { watchdogSeconds: 240 });
const { browser, check } = test;
const shot = async (page, name) => {
  if (!shotDir) return;
  fs.mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, name) });
};

// 47 lines: the tempo, three instruments, ten patterns (the last 63 entries long), comments, three
// tracks (the first 63 entries long); line 40 is pattern 9.
const notes = ['c3', 'e3', 'g3', 'c4', '00', 'a3', 'f3', 'd3'];
const pattern = (n, length) => `p${n}:${Array.from({ length }, (_, i) => notes[(i * n) % notes.length]).join(',')}`;
const lines = ['bpm:125', 'i1:saha,2,6,1,2000,0,0', 'i2:sini,400,200,6000,8000,0', 'i3:kohina,2,1,1,900,0,0'];
for (let n = 1; n <= 8; n++) lines.push(pattern(n, 16));
lines.push(pattern(10, 63));
while (lines.length < 39) lines.push(`# verse ${lines.length}: the bass walks down, the lead answers`);
lines.push(pattern(9, 16));  // line 40
lines.push('# the tracks');
lines.push(`t1:${Array.from({ length: 63 }, (_, i) => `p${1 + (i % 10)}`).join(',')}`);
lines.push('t2:p2,p3,p2,p4', 't3:p5,p5,p6,p5', '# end', '# (47 lines)', '');
const song = lines.join('\n');
const editedLine = 40;
const edit = ',e4,g4';

await test.finish(async () => {
  check(lines.length === 47 && lines[editedLine - 1].startsWith('p9:'), 'the song has 47 lines, pattern 9 on line 40', `${lines.length}`);
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const problems = [];
  const { page } = await test.openPlayground(phone, '', { problems });
  await page.evaluate((t) => {
    const { view } = window.playground;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
  }, song);

  // As a musician would: the page scrolled down to the editor, the editor to line 40, a tap at its
  // end, the edit typed.
  await page.evaluate(() => document.getElementById('editor').scrollIntoView());
  await page.evaluate((n) => {
    const { view } = window.playground;
    view.scrollDOM.scrollTop = view.lineBlockAt(view.state.doc.line(n).from).top - 80;
  }, editedLine);
  // The editor draws the lines scrolled to in its next frame.
  await page.waitForFunction((n) => {
    const { view } = window.playground;
    const box = view.coordsAtPos(view.state.doc.line(n).to, -1);
    return box && box.top > 0 && box.bottom < innerHeight;
  }, editedLine, { timeout: 10000, polling: 50 });
  const end = await page.evaluate((n) => {
    const { view } = window.playground;
    const box = view.coordsAtPos(view.state.doc.line(n).to, -1);
    return { x: box.right - 2, y: (box.top + box.bottom) / 2 };
  }, editedLine);
  await page.touchscreen.tap(end.x, end.y);
  const cursorAt = () => {
    const { view } = window.playground;
    return view.state.doc.lineAt(view.state.selection.main.head).number;
  };
  await page.waitForFunction((n) => {
    const { view } = window.playground;
    return view.state.doc.lineAt(view.state.selection.main.head).number === n;
  }, editedLine, { timeout: 5000, polling: 50 }).catch(() => {});
  const cursorLine = await page.evaluate(cursorAt);
  await page.keyboard.type(edit);
  await shot(page, 'playground-phone-editing.png');

  // Without scrolling back: the controls on screen and not covered, the edited line too.
  const reach = await page.evaluate((n) => {
    const onTop = (el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && (hit === el || el.contains(hit));
    };
    const { view } = window.playground;
    const line = view.state.doc.line(n);
    const at = view.coordsAtPos(line.to, -1);
    const hit = document.elementFromPoint(at.left - 4, (at.top + at.bottom) / 2);
    return {
      play: onTop(document.getElementById('play')), from: onTop(document.getElementById('from')),
      loop: onTop(document.getElementById('loop')), loopFrom: onTop(document.getElementById('loopFrom')),
      loopTo: onTop(document.getElementById('loopTo')), status: onTop(document.getElementById('status')),
      line: at.top >= 0 && at.bottom <= innerHeight && !!hit && !!hit.closest('.cm-content'),
      scrolled: scrollY,
    };
  }, editedLine);
  check(cursorLine === editedLine && Object.entries(reach).every(([k, v]) => k === 'scrolled' || v),
    'editing line 40: Play, the row, the loop and the status are on screen and uncovered, and so is the line',
    JSON.stringify({ cursorLine, ...reach }));

  // Long lines wrap: nothing to scroll sideways, and each head at the left edge of its line.
  const wrap = await page.evaluate(() => {
    const { view } = window.playground;
    const heads = [];
    for (const head of ['p10:', 't1:']) {
      const from = view.state.doc.toString().indexOf(`\n${head}`) + 1;
      view.dispatch({ effects: [] });
      const left = view.coordsAtPos(from)?.left;
      heads.push(left !== undefined && left >= view.contentDOM.getBoundingClientRect().left - 1 && left < 80);
    }
    return { sideways: view.scrollDOM.scrollWidth - view.scrollDOM.clientWidth, heads };
  });
  check(wrap.sideways <= 1 && wrap.heads.every(Boolean), 'long lines wrap: no sideways scrolling, heads in view', JSON.stringify(wrap));

  // Hover help on a note of line 40 (a touch is a hover): it does not cover that line.
  const note = await page.evaluate((n) => {
    const { view } = window.playground;
    const line = view.state.doc.line(n);
    const box = view.coordsAtPos(line.from + 4);
    return { x: box.left + 3, y: (box.top + box.bottom) / 2 };
  }, editedLine);
  await page.touchscreen.tap(note.x, note.y);
  const help = await page.waitForSelector('.cm-song-help', { timeout: 5000 }).then(() => true, () => false);
  const overlap = await page.evaluate((n) => {
    const { view } = window.playground;
    const line = view.state.doc.line(n);
    const a = view.coordsAtPos(line.from);
    const b = view.coordsAtPos(line.to, -1);
    const tip = document.querySelector('.cm-song-help')?.getBoundingClientRect();
    if (!tip) return null;
    return { tip: [tip.top, tip.bottom], line: [a.top, b.bottom], covers: tip.top < b.bottom && tip.bottom > a.top };
  }, editedLine);
  await shot(page, 'playground-phone-help.png');
  check(help && overlap && !overlap.covers, 'the hover help shows on a tap and does not cover the line being edited', JSON.stringify(overlap));

  // Play by touch, with no shortcut: the edited song plays.
  await page.touchscreen.tap(...await page.evaluate(() => {
    const r = document.getElementById('play').getBoundingClientRect();
    return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
  }));
  const played = await page.waitForFunction((t) => {
    const s = window.playground.state();
    return s.playing && s.heardSeq > 10 && s.text.includes(t);
  }, `${lines[editedLine - 1]}${edit}`, { timeout: 30000 }).then(() => true, () => false);
  await shot(page, 'playground-phone-playing.png');
  check(played, 'a tap on Play plays the edited song', JSON.stringify(await page.evaluate(() => window.playground.state().playing)));
  check(problems.length === 0, 'no console errors', problems.join(' | '));
});

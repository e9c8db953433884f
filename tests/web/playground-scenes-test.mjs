// The playground's scenes and picture in headless chromium: nothing is drawn before the viewer
// chooses how to watch (fewer flashes first for scenes not the demo's own); a scene edit changes
// the picture's pixels; a refused scene text is marked at its line while the last good scenes go
// on; a kept song keeps its scenes. Prints the time from a scene edit's keystroke to the first
// frame drawn with it (the typing pause included), median over 10 edits: a figure, not a verdict.
// usage: node playground-scenes-test.mjs WEB_DIR
// SPDX-License-Identifier: MIT
import { hoverHelp, readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir] = readArguments('usage: node playground-scenes-test.mjs WEB_DIR', 1);
const test = await startBrowserTest('playground scenes test', webDir, { watchdogSeconds: 300 });
const { browser, check } = test;

// A song that plays on (its track loops), and scenes of one scene: the chain, and then none.
const song = 'bpm:125\ni1:saha,400,200,6000,8000,0\np1:c3,e3,g3,c4,00,g3,e3,c3\nt1:p1,loop\n';
const chainScenes = 'end: 100000\n# one scene, drawn and then not\nscene 0: chain, chain-tilt 10\n';

async function waitFor(page, condition, arg, timeout = 10000) {
  return page.waitForFunction(condition, arg, { timeout, polling: 50 }).then(() => true, () => false);
}
const pixels = (page) => page.evaluate(() => window.playground.picturePixels());
// The picture's pixels once `condition` holds of them, polling up to `timeout` ms: { ok, seen }.
async function pixelsUntil(page, condition, timeout = 10000) {
  const end = Date.now() + timeout;
  let seen = await pixels(page);
  while (!condition(seen) && Date.now() < end) seen = await pixels(page);
  return { ok: condition(seen), seen };
}
const choices = (page) => page.evaluate(() => ({
  order: [...document.querySelectorAll('#choices button')].map((b) => b.id),
  why: document.getElementById('flashWhy').hidden ? '' : document.getElementById('flashWhy').textContent,
  warning: document.getElementById('flashWarning').textContent,
  shown: !document.getElementById('consent').hidden,
}));
// Replaces the scenes editor's text from `from` to `to` by typing `typed` there, as a person would.
async function typeInScenes(page, from, to, typed) {
  await page.evaluate(([f, t]) => {
    const view = window.playground.scenesView;
    view.focus();
    view.dispatch({ selection: { anchor: f, head: t } });
  }, [from, to]);
  await page.keyboard.type(typed);
}
// Until the output has begun `count` more buffers: frames drawn meanwhile (none is counted on).
async function playOn(page, count) {
  const seq = await page.evaluate(() => window.playground.state().heardSeq);
  return waitFor(page, (n) => window.playground.state().heardSeq >= n, seq + count);
}
const scenesText = (page) => page.evaluate(() => window.playground.scenesView.state.doc.toString());
// `text` put in at `at` as one edit, as a paste is: typed key by key, a busy machine may pause
// long enough within it for a part (a good scene line) to be taken.
const pasteInScenes = (page, at, text) => page.evaluate(([a, t]) => {
  window.playground.scenesView.dispatch({ changes: { from: a, insert: t } });
}, [at, text]);

await test.finish(async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  const { page } = await test.openPlayground(context, '', { problems });

  // The demo's own song and scenes: measured, so the plain picture comes first.
  const own = await choices(page);
  check(own.shown && own.order.join() === 'watch,reduced' && own.why === '' && /15 s to 62 s/.test(own.warning),
    'with the demo\'s own song and scenes the warning shows its measured times and "Show the picture" first', JSON.stringify(own));

  // The editor's help: completion at each place of a scene line, hover help in the manual's words.
  const cases = [
    ['end: 16\nscene 0: ch', ['chain']],
    ['end: 16\nscene 0: chain, g', ['glow', 'glow-step']],
    ['end: 16\nscene 0: chain, glow 2 ', ['linear', 'smooth']],
    ['end: 16\nsc', ['scene']],
  ];
  const offered = [];
  for (const [text, expected] of cases) {
    await page.evaluate((t) => {
      const view = window.playground.scenesView;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t }, selection: { anchor: t.length } });
      view.focus();
    }, text);
    await page.waitForSelector('.cm-tooltip-autocomplete', { state: 'detached', timeout: 5000 }).catch(() => {});
    await page.keyboard.press('Control+Space');
    const items = await page.waitForFunction(() => {
      const found = [...document.querySelectorAll('.cm-tooltip-autocomplete li')].map((i) => i.textContent);
      return found.length ? found : null;
    }, null, { timeout: 5000, polling: 50 }).then((h) => h.jsonValue(), () => []);
    await page.keyboard.press('Escape');
    offered.push({ text, items, ok: expected.every((e) => items.some((i) => i.startsWith(e))) });
  }
  check(offered.every((o) => o.ok), 'Ctrl+Space offers the effects, the settings, linear and smooth, and the heads where each stands',
    JSON.stringify(offered.filter((o) => !o.ok)));
  const feedbackAt = await page.evaluate(() => {
    const view = window.playground.scenesView;
    const text = 'end: 16\nscene 0: chain, feedback 0.9\n';
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    return text.indexOf('feedback') + 2;
  });
  const hover = await hoverHelp(page, 'scenesView', feedbackAt);
  check(/^feedback 0 \.\. 1\.27: how much of its brightness the picture keeps/.test(hover),
    'hovering a setting shows its range and the manual\'s words', hover);
  await page.mouse.move(1, 1);

  await page.evaluate(([s, scenes]) => {
    const { view, scenesView } = window.playground;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: s } });
    scenesView.dispatch({ changes: { from: 0, to: scenesView.state.doc.length, insert: scenes } });
  }, [song, chainScenes]);
  const other = await waitFor(page, () => document.querySelector('#choices button').id === 'reduced' &&
    !document.getElementById('flashWhy').hidden);
  check(other, 'with other scenes, fewer flashes comes first and the page says they are not measured',
    JSON.stringify(await choices(page)));

  // Playing the chain before any choice: nothing is drawn.
  await page.click('#play');
  await waitFor(page, () => window.playground.state().info?.song > 0);
  const played = await playOn(page, 16);
  const before = await pixels(page);
  check(played && before.lit === 0, 'the picture stays black while the song plays until the viewer chooses', JSON.stringify(before));

  // Chosen, with no effect: black; an edit to the chain draws it.
  const taken = await page.evaluate(() => window.playground.scenesTaken());
  const chainAtFirst = chainScenes.indexOf('chain,');
  await typeInScenes(page, chainAtFirst, chainAtFirst + 5, 'none');
  await waitFor(page, (n) => window.playground.scenesTaken() > n, taken);
  await page.click('#watch');
  const dark = await pixelsUntil(page, (p) => p.lit === 0, 3000);
  const text = await scenesText(page);
  const noneAt = text.indexOf('none');
  await typeInScenes(page, noneAt, noneAt + 4, 'chain');
  const lit = await pixelsUntil(page, (p) => p.lit > 500, 10000);
  check(dark.ok && lit.ok, 'a scene edit from none to chain changes the picture from black to drawn pixels',
    `before ${JSON.stringify(dark.seen)}, after ${JSON.stringify(lit.seen)}`);

  // Ten edits, one keystroke each (a digit of the chain's tilt): keystroke to the first frame
  // drawn with the new scenes, as the page measures it.
  const digitAt = (await scenesText(page)).indexOf('chain-tilt 1') + 'chain-tilt '.length;
  const before10 = await page.evaluate(() => window.playground.sceneLatencies.length);
  for (let i = 0; i < 10; i++) {
    await typeInScenes(page, digitAt, digitAt + 1, i % 2 ? '3' : '6');
    await waitFor(page, (n) => window.playground.sceneLatencies.length > n, before10 + i, 5000);
  }
  const figures = await page.evaluate((n) => window.playground.sceneLatencies.slice(n), before10);
  const sorted = [...figures].sort((a, b) => a - b);
  const median = sorted.length ? (sorted[4] + sorted[5]) / 2 : NaN;
  console.log(`scene edit seen in the picture after its keystroke (typing pause included), 10 edits: median ` +
    `${median.toFixed(0)} ms, fastest ${sorted[0]?.toFixed(0)} ms, slowest ${sorted[sorted.length - 1]?.toFixed(0)} ms`);
  check(figures.length === 10, 'each of the 10 scene edits is drawn', `${figures.length} drawn`);

  // A refused text: back to black first (the last good scenes), then a line the parser refuses.
  const chainAt = (await scenesText(page)).indexOf('chain,');
  await typeInScenes(page, chainAt, chainAt + 5, 'none');
  const darkAgain = await pixelsUntil(page, (p) => p.lit === 0, 15000);
  const textEnd = (await scenesText(page)).length;
  await pasteInScenes(page, textEnd, 'scene 8: chain, sparkle 3\n');
  const marked = await waitFor(page, () => /^line 4: refused: expected a setting/.test(document.querySelector('#sceneProblems li.error')?.textContent || '') &&
    document.querySelectorAll('.cm-line')[0] && [...window.playground.scenesView.dom.querySelectorAll('.cm-line')][3].querySelector('.cm-lintRange-error') !== null, null, 5000);
  const shown = await page.evaluate(() => ({
    problems: [...document.querySelectorAll('#sceneProblems li')].map((li) => li.textContent),
    status: document.getElementById('status').textContent,
  }));
  check(marked && /line 4, column 17/.test(shown.status), 'a refused scene line is marked at its line and column, in the parser\'s words',
    JSON.stringify(shown));
  const playedOn = await playOn(page, 16);
  const stillDark = await pixels(page);
  check(darkAgain.ok && playedOn && stillDark.lit === 0, 'the last good scenes go on after a refusal (the refused chain is not drawn)',
    `${JSON.stringify(darkAgain.seen)} then ${JSON.stringify(stillDark)}`);

  // The picture's row is the session's: a loop back to rows 0 to 3 shows the scene of row 0 (line
  // 3), a play from row 100 the scene of row 8 (line 4); the editor marks the line shown.
  const shows = (line) => waitFor(page, (n) => window.playground.sceneLineDrawn() === n &&
    window.playground.sceneLineMarked() === n && document.getElementById('sceneProblems').children.length === 0, line, 10000);
  const lines = () => page.evaluate(() => ({ drawn: window.playground.sceneLineDrawn(), marked: window.playground.sceneLineMarked() }));
  const fixAt = (await scenesText(page)).indexOf('sparkle 3');
  await typeInScenes(page, fixAt, fixAt + 'sparkle 3'.length, 'glow 2');
  const fixed = await shows(4);
  await page.fill('#loopFrom', '0');
  await page.fill('#loopTo', '4');
  await page.check('#loop');
  const looped = await shows(3);
  await page.uncheck('#loop');
  await page.fill('#from', '100');
  await page.click('#play');
  await page.click('#play');
  const jumped = await waitFor(page, () => window.playground.state().info?.row >= 100, null, 10000) && await shows(4);
  check(fixed && looped && jumped, 'the picture follows the session, and the editor marks the scene shown: a loop back shows the first scene, a play from row 100 the later one',
    JSON.stringify({ fixed, looped, jumped, ...await lines() }));
  // A refused line typed above: the last good scenes go on, and the mark moves with the line shown.
  await pasteInScenes(page, 0, 'sparkle\n');
  const moved = await waitFor(page, () => document.getElementById('sceneProblems').children.length > 0 &&
    window.playground.sceneLineDrawn() === 4 && window.playground.sceneLineMarked() === 5, null, 10000);
  check(moved, 'after a refused edit above it, the mark stays on the scene shown, now line 5', JSON.stringify(await lines()));
  await typeInScenes(page, 0, 'sparkle\n'.length, '');
  await page.keyboard.press('Delete');
  const back = await shows(4);
  check(back, 'with the refused line gone, the scene shown is marked at line 4 again', JSON.stringify(await lines()));
  // Past the scenes' end the page says that the demo would end there.
  const endAt = (await scenesText(page)).indexOf('100000');
  await typeInScenes(page, endAt, endAt + 6, '50');
  const pastEnd = await waitFor(page, () => /past the scenes' end \(row 50\)/.test(document.getElementById('pictureState').textContent));
  check(pastEnd, 'playing past the scenes\' end, the picture says the demo ends there',
    await page.evaluate(() => document.getElementById('pictureState').textContent));

  // Fewer flashes switched on while the chain plays: the picture starts from black again and the
  // chain comes up through the visuals' fewer-flashes pass.
  await page.check('#fewerFlashes');
  const reduced = await pixelsUntil(page, (p) => p.lit > 500, 20000);
  check(reduced.ok, 'with fewer flashes switched on the chain is drawn', JSON.stringify(reduced.seen));

  // Kept songs keep their scenes: the scenes as they stand come back with the song after a reload.
  const keptScenes = await scenesText(page);
  let saved = false;
  for (const end = Date.now() + 5000; !saved && Date.now() < end; await page.waitForTimeout(50)) {
    saved = await page.evaluate(async (t) => (await window.playground.songs()).some((song) => song.scenes === t), keptScenes);
  }
  await page.reload();
  await page.waitForFunction(() => window.playground?.ready);
  const afterReload = await scenesText(page);
  // Each is shown once the song is read or made: waited for.
  const scenesNot = (t) => waitFor(page, (k) => window.playground.scenesView.state.doc.toString() !== k, t);
  await page.click('#newSong');
  await scenesNot(keptScenes);
  const newScenes = await scenesText(page);
  await page.click('#songList li:nth-child(2) button');
  await scenesNot(newScenes);
  const reopened = await scenesText(page);
  check(saved && afterReload === keptScenes && newScenes !== keptScenes && reopened === keptScenes,
    'a kept song keeps its scenes (a reload, a new song, the song opened again)',
    JSON.stringify({ afterReload: afterReload === keptScenes, newSong: newScenes.slice(0, 40), reopened: reopened === keptScenes }));
  check(problems.length === 0, 'no console error', problems.slice(0, 5).join(' | '));
  await context.close();

  // A phone: one editor at a time, the scenes' with the picture behind their tab, and typing there works.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const small = (await test.openPlayground(phone, '', { problems })).page;
  const visible = () => small.evaluate(() => ({
    song: document.getElementById('editor').getBoundingClientRect().height > 0,
    scenes: document.getElementById('scenesPane').getBoundingClientRect().height > 0,
  }));
  const songTab = await visible();
  await small.tap('#tabScenes');
  const scenesTab = await visible();
  const box = await small.evaluate(() => {
    const r = document.getElementById('pictureBox').getBoundingClientRect();
    return { left: r.left, right: r.right, height: r.height };
  });
  await small.keyboard.type('# typed on a phone\n');
  const typed = (await small.evaluate(() => window.playground.scenesView.state.doc.toString())).startsWith('# typed on a phone');
  check(songTab.song && !songTab.scenes && scenesTab.scenes && !scenesTab.song && box.left >= 0 && box.right <= 390 &&
    box.height > 100 && typed, 'on a phone the Scenes tab shows the picture and the scenes editor, which takes typing',
  JSON.stringify({ songTab, scenesTab, box, typed }));
  check(problems.length === 0, 'no console error on the phone', problems.slice(0, 5).join(' | '));
});

// The playground telling the truth in headless chromium: a refusal leaves the status once its text
// is gone; a link keeps the song's name.
// usage: node playground-truth-test.mjs WEB_DIR [SCREENSHOT_DIR]
// SPDX-License-Identifier: MIT
import { readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir] = readArguments('usage: node playground-truth-test.mjs WEB_DIR [SCREENSHOT_DIR]', 1);
const test = await startBrowserTest('playground truth test', webDir, { watchdogSeconds: 240 });
const { browser, check } = test;

const song = 'bpm:125\ni1:sini,400,200,6000,8000,0\np1:c4,e4,g4,00\nt1:p1,p1\n';
const problems = [];

// Waits for `condition` on the page (a function of its argument), polling; what was seen when it gave up.
async function waitFor(page, condition, arg, timeout = 10000) {
  return page.waitForFunction(condition, arg, { timeout, polling: 50 }).then(() => true, () => false);
}
const statusText = (page) => page.evaluate(() => document.getElementById('status').textContent);

await test.finish(async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page } = await test.openPlayground(context, '', { problems });
  await page.evaluate((t) => {
    const { view } = window.playground;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
    view.dispatch({ selection: { anchor: view.state.doc.length } });
    view.focus();
  }, song);

  // A refusal typed and then taken back: the status follows the text, not the refusal.
  const typed = 't2:p1';
  await page.keyboard.type(typed, { delay: 30 });
  const refused = await waitFor(page, () => /instrument line i2/.test(document.getElementById('status').textContent));
  check(refused, 'the refusal of a track without an instrument is shown in the status', `${await statusText(page)} / ${await page.evaluate(() => document.getElementById('problems').textContent + " / " + window.playground.view.state.doc.toString())}`);
  for (let i = 0; i < typed.length; i++) await page.keyboard.press('Backspace');
  const cleared = await waitFor(page, () => document.getElementById('problems').children.length === 0 &&
    !/i2/.test(document.getElementById('status').textContent));
  check(cleared, 'the refusal leaves the status once its text is gone', await statusText(page));

  // A link keeps the song's name, whatever its characters.
  const name = 'night drive & co #2';
  await page.fill('#songName', name);
  await page.focus('#songName');
  await page.keyboard.press('Enter');
  await page.click('#copyLink');
  await page.waitForFunction(() => document.getElementById('link').value !== '', null, { timeout: 10000 });
  const link = await page.inputValue('#link');
  const elsewhere = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const linked = await test.openPlayground(elsewhere, new URL(link).hash, { problems });
  const named = await waitFor(linked.page, ([n, t]) => document.getElementById('songName').value === n &&
    window.playground.state().text === t, [name, song]);
  check(named, 'a song opened from a link keeps its name', `${await linked.page.inputValue('#songName')} from ${link.slice(-40)}`);
  await elsewhere.close();

  check(problems.length === 0, 'no console errors', problems.join(' | '));
});

// The playground telling the truth in headless chromium: a refusal leaves the status once its text
// is gone; the keys work wherever the focus is; when an edit is heard, the time of its place's
// sound; a link keeps the song's name.
// usage: node playground-truth-test.mjs WEB_DIR
// SPDX-License-Identifier: MIT
import { readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir] = readArguments('usage: node playground-truth-test.mjs WEB_DIR', 1);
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

  // The keys wherever the focus is: a button, a number field, a text field, the page itself.
  await page.evaluate(() => {
    const { view } = window.playground;
    view.dispatch({ selection: { anchor: view.state.doc.toString().indexOf('p1:c4') + 4 } });  // on the note c4
  });
  const focusOn = async (where) => {
    if (where === 'body') await page.evaluate(() => document.activeElement.blur());
    else await page.focus(where);
  };
  for (const where of ['#saveText', '#from', '#songName', 'body']) {
    await focusOn(where);
    await page.keyboard.press('F1');
    const helpOpen = await waitFor(page, () => document.getElementById('help').open, null, 5000);
    await page.keyboard.press('Escape');
    const helpClosed = await waitFor(page, () => !document.getElementById('help').open, null, 5000);
    await focusOn(where);
    const loopBefore = await page.isChecked('#loop');
    await page.keyboard.press('Alt+l');
    const loopToggled = await page.isChecked('#loop') !== loopBefore;
    await page.keyboard.press('Alt+l');
    await page.keyboard.press('Control+Enter');
    const played = await waitFor(page, () => window.playground.state().playing, null, 10000);
    await page.keyboard.press('Control+Enter');
    const stopped = await waitFor(page, () => !window.playground.state().playing, null, 10000);
    await page.keyboard.press('Alt+a');
    const alone = await waitFor(page, () => /alone/.test(document.getElementById('status').textContent), null, 10000);
    check(helpOpen && helpClosed && loopToggled && played && stopped && alone,
      `with the focus on ${where}: F1 opens the manual, Alt+L the loop, Ctrl+Enter plays and stops, Alt+A the note alone`,
      JSON.stringify({ helpOpen, helpClosed, loopToggled, played, stopped, alone, status: await statusText(page) }));
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  }

  // When a change is heard: a note edited at a row already played is heard on the loop's next
  // pass, and the page says that row and that time, not the takeover's.
  const looped = 'bpm:125\ni1:sini,400,200,6000,8000,0\n' +
    `p1:${['c4', 'e4', 'g4', 'c4', 'e4', 'g4', 'c4', 'e4', 'g4', 'c4', 'e4', 'g4', 'c4', 'e4', 'g4', 'c4'].join(',')}\nt1:p1\n`;
  await page.evaluate((t) => {
    const { view } = window.playground;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } });
  }, looped);
  await page.fill('#loopFrom', '0');
  await page.fill('#loopTo', '16');
  if (!await page.isChecked('#loop')) await page.click('#loop');
  await page.click('#play');
  const rowMs = 5292 / 44.1;  // a row at 125 bpm
  const cases = [];
  for (const ahead of [-3, 8]) {
    // At a row where the edited one (that row + ahead) stays within the 16: the row heard and the
    // edit in one step, so that the rows between them are known.
    await page.waitForFunction(() => {
      const info = window.playground.state().info;
      return info && info.row >= 3 && info.row <= 6;
    }, null, { timeout: 30000, polling: 10 });
    const before = await page.evaluate(() => window.playground.changesHeard.length);
    const { heardAt, target } = await page.evaluate((a) => {
      const { view } = window.playground;
      const heardAt = window.playground.state().info.row;
      const target = heardAt + a;
      const text = view.state.doc.toString();
      const at = text.indexOf('p1:') + 3 + target * 3;  // each entry is two letters and a comma
      view.dispatch({ changes: { from: at, to: at + 2, insert: text.slice(at, at + 2) === 'a4' ? 'b4' : 'a4' } });
      return { heardAt, target };
    }, ahead);
    const said = await page.waitForFunction((n) => window.playground.changesHeard[n] || null, before,
      { timeout: 10000, polling: 20 }).then((h) => h.jsonValue(), () => null);
    // Rows from within the one heard at the edit to the start of the edited one: the next pass when it was behind.
    const rows = ahead > 0 ? ahead : 16 + ahead;
    cases.push({ heardAt, target, rows, said, status: await statusText(page) });
    check(said && said.row === target && said.ms > (rows - 1) * rowMs - 30 && said.ms < (rows + 1) * rowMs + 600,
      `an edit ${ahead > 0 ? `${ahead} rows ahead` : `${-ahead} rows behind`} is said to sound at its row, after about ${rows} rows`,
      JSON.stringify(cases[cases.length - 1]));
  }
  await page.click('#play');
  await page.click('#loop');

  // A link keeps the song's name, whatever its characters.
  const name = 'night drive & co #2';
  await page.fill('#songName', name);
  await page.focus('#songName');
  await page.keyboard.press('Enter');
  const linkedText = await page.evaluate(() => window.playground.state().text);
  await page.click('#copyLink');
  await page.waitForFunction(() => document.getElementById('link').value !== '', null, { timeout: 10000 });
  const link = await page.inputValue('#link');
  const elsewhere = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const linked = await test.openPlayground(elsewhere, new URL(link).hash, { problems });
  const named = await waitFor(linked.page, ([n, t]) => document.getElementById('songName').value === n &&
    window.playground.state().text === t, [name, linkedText]);
  check(named, 'a song opened from a link keeps its name', `${await linked.page.inputValue('#songName')} from ${link.slice(-40)}`);
  await elsewhere.close();

  check(problems.length === 0, 'no console errors', problems.join(' | '));
});

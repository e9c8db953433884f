// The playground's kept songs in headless chromium, driven from the keyboard: new, rename, a link
// and the demo's song opening as songs of their own, two tabs editing one song, a full storage
// (the browser's quota made small) keeping the edit through New, Open, a link and a file, delete
// and restore, the songs an earlier version kept in the local storage moved over, the room used
// and left, and the list at phone size; a refusal in the renderer's words.
// usage: node playground-songs-test.mjs WEB_DIR [SCREENSHOT_DIR]
// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import path from 'node:path';
import { buildSongText, readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir, shotDir] = readArguments('usage: node playground-songs-test.mjs WEB_DIR [SCREENSHOT_DIR]', 1);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const embedded = fs.readFileSync(path.join(root, 'data/song.txt'), 'latin1');
const blank = fs.readFileSync(path.join(root, 'src/playground/songs/blank.txt'), 'utf8');

const { packSong } = await buildSongText(webDir);

const test = await startBrowserTest('playground songs test', webDir, { watchdogSeconds: 300 });
const { browser, check } = test;

const problems = [];
const openPage = async (context, hash = '') => (await test.openPlayground(context, hash, { timeout: 20000, problems })).page;

// What the page keeps: [{ name, text }], the oldest first, and the editor's text.
const kept = async (page) => (await page.evaluate(() => window.playground.songs())).reverse().map(({ name, text }) => ({ name, text }));
const editorText = (page) => page.evaluate(() => window.playground.state().text);
const songNames = (page) => page.$$eval('#songList button', (b) => b.map((x) => x.textContent));
// Waits until `test` holds over what is kept; false after the limit.
async function keptSoon(page, test, arg) {
  const holds = new Function('songs', 'arg', test);
  for (const end = Date.now() + 10000; Date.now() < end; await page.waitForTimeout(50)) if (holds(await kept(page), arg)) return true;
  return false;
}
// Waits until the status line matches `pattern`; its words either way.
const statusSoon = (page, pattern) => page.waitForFunction((source) => new RegExp(source).test(document.getElementById('status').textContent),
  pattern.source, { timeout: 10000 }).catch(() => {}).then(() => page.textContent('#status'));

async function press(page, id) {
  await page.focus(`#${id}`);
  await page.keyboard.press('Enter');
}
// `mine` typed at the end and, before this tab keeps it, another tab's save of `theirs` over the
// open song: its transaction is begun before this tab's save can be, so it comes first.
async function clash(page, mine, theirs) {
  const saved = await page.evaluate(async ([m, t]) => {
    const { view } = window.playground;
    const other = await window.playground.anotherTab();
    const name = document.getElementById('songName').value;
    const song = (await window.playground.songs()).find((s) => s.name === name);
    view.dispatch({ changes: { from: view.state.doc.length, insert: m } });
    const result = await other.save(song.id, t, song.rev, song.scenes);
    other.close();
    return result;
  }, [mine, theirs]);
  if (!saved.ok) throw new Error(`the other tab's save failed: ${JSON.stringify(saved)}`);
}
// New, waited for: what is typed next goes into the new song.
async function newSong(page) {
  await press(page, 'newSong');
  await page.waitForFunction((t) => window.playground.state().text === t, blank, { timeout: 10000 }).catch(() => {});
}
async function typeAtEnd(page, text) {
  await page.focus('.cm-content');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

await test.finish(async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await openPage(context);
  check(JSON.stringify(await kept(page)) === JSON.stringify([{ name: 'my song', text: embedded }]) &&
    await editorText(page) === embedded, 'a first visit keeps the demo\'s song as "my song"', JSON.stringify(await songNames(page)));

  // New, typed into, renamed: the first song stays as it was.
  await newSong(page);
  await typeAtEnd(page, '# mine\n');
  const newKept = await keptSoon(page, 'return songs.some((s) => s.name === "untitled" && s.text === arg)', `${blank}# mine\n`);
  await page.fill('#songName', 'bass line');
  await page.focus('#songName');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => [...document.querySelectorAll('#songList button')].some((b) => b.textContent === 'bass line'))
    .catch(() => {});
  const afterRename = await kept(page);
  check(newKept && afterRename.length === 2 && afterRename.some((s) => s.name === 'bass line' && s.text === `${blank}# mine\n`) &&
    afterRename.some((s) => s.name === 'my song' && s.text === embedded),
  'New starts from the template, typing is kept, rename names it, the first song untouched', JSON.stringify(afterRename.map((s) => s.name)));

  // A link and the demo's song open as new songs; nothing kept is replaced.
  const linked = 'bpm:120\ni1:sini,400,200,6000,8000,0\np1:a4\nt1:p1\n';
  await page.goto(`${test.address}play.html#song=${await packSong(linked)}`);
  await page.waitForFunction((t) => window.playground?.ready && window.playground.state().text === t, linked).catch(() => {});
  await press(page, 'reset');
  await keptSoon(page, 'return songs.length === 4');
  const afterOutside = await kept(page);
  check(await editorText(page) === embedded && afterOutside.length === 4 &&
    afterOutside.some((s) => s.name === 'song from a link' && s.text === linked) &&
    afterOutside.some((s) => s.name === 'bass line' && s.text === `${blank}# mine\n`) &&
    afterOutside.filter((s) => s.text === embedded).length === 2,
  'a link and "Demo\'s song" each open as a new song beside the kept ones', JSON.stringify(afterOutside.map((s) => s.name)));

  // Two tabs on one song. A save in one reaches the other, which has nothing unsaved: it follows
  // without asking.
  await typeAtEnd(page, '# tab one\n');
  const oneText = `${embedded}# tab one\n`;
  await keptSoon(page, 'return songs.some((s) => s.text === arg)', oneText);
  const second = await openPage(context);
  check(await editorText(second) === oneText, 'a second tab opens the newest song', (await editorText(second)).slice(-20));
  await typeAtEnd(second, '# tab two\n');
  const twoText = `${oneText}# tab two\n`;
  await keptSoon(second, 'return songs.some((s) => s.text === arg)', twoText);
  const followed = await page.waitForFunction((t) => window.playground.state().text === t, twoText, { timeout: 10000 })
    .then(() => true, () => false);
  await page.waitForTimeout(300);  // a banner would be up by now; it must not be
  check(followed && await page.isHidden('#conflict') && await second.isHidden('#conflict'),
    'a tab with nothing unsaved follows another tab\'s save, with no question', await page.textContent('#status'));

  // Edits here that another tab's save reaches before they are kept: told, and not saved over it;
  // "Keep mine as a copy" keeps both.
  const otherText = `${twoText}# saved elsewhere\n`;
  await clash(page, '# more from one\n', otherText);
  const told = await page.waitForSelector('#conflict:not([hidden])', { timeout: 10000 }).then(() => true, () => false);
  await page.waitForTimeout(800);  // a save would be due by now; it must not happen
  const during = await kept(page);
  check(told && during.some((s) => s.text === otherText) && !during.some((s) => s.text.endsWith('# more from one\n')),
    'a save in another tab over unsaved edits is told and those edits do not overwrite it', await page.textContent('#status'));
  await press(page, 'keepMine');
  const both = await keptSoon(page, 'return songs.some((s) => s.text === arg[0]) && songs.some((s) => s.text === arg[1])',
    [otherText, `${twoText}# more from one\n`]);
  check(both && await page.isHidden('#conflict'), '"Keep mine as a copy" keeps both versions', JSON.stringify((await kept(page)).map((s) => s.name)));
  // Told again, and this time the first tab opens another song: its text is kept as a copy.
  const mineNow = await editorText(page);
  await clash(page, '# unsaved in one\n', `${mineNow}# elsewhere again\n`);
  const toldAgain = await page.waitForSelector('#conflict:not([hidden])', { timeout: 10000 }).then(() => true, () => false);
  await page.focus('#songList button:not([disabled])');
  await page.keyboard.press('Enter');
  const putAway = await keptSoon(page, 'return songs.some((s) => s.text === arg)', `${mineNow}# unsaved in one\n`);
  check(toldAgain && putAway, 'opening another song while another tab\'s save waits keeps this tab\'s text as a copy',
    JSON.stringify((await kept(page)).map((s) => s.name)));
  await second.close();

  // Delete and restore.
  const before = (await kept(page)).length;
  const deletedText = await editorText(page);
  await press(page, 'deleteSong');
  await statusSoon(page, /^deleted "/);
  const afterDelete = await kept(page);
  await press(page, 'restoreSong');
  await statusSoon(page, /^restored "/);
  const afterRestore = await kept(page);
  check(afterDelete.length === before - 1 && !afterDelete.some((s) => s.text === deletedText) &&
    afterRestore.length === before && afterRestore.some((s) => s.text === deletedText) && await editorText(page) === deletedText,
  'Delete removes the open song and Restore brings it back', `${before} ${afterDelete.length} ${afterRestore.length}`);

  // The tools' words: a refused song's line carries the renderer's hint, its warnings are listed.
  await newSong(page);
  await page.focus('.cm-content');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('bpm 120\ni1:sini,400,200,6000,8000,0\np1:c4\nt1:p1\n');
  const listed = () => page.$$eval('#problems li', (items) => items.map((i) => i.textContent));
  await page.waitForFunction(() => /may be why/.test(document.getElementById('problems').textContent), null, { timeout: 10000 })
    .catch(() => {});
  const words = await listed();
  check(words[0] === 'line 2: refused: instrument 1 comes before the tempo line (bpm:...) (line 1 may be why: the head ' +
    '"bpm120" is not one of bpm, iN, pN or tN: the line is ignored)' && words.some((w) => /^line 1: the head "bpm120"/.test(w)),
  'a refused song is listed with the renderer\'s hint and its warnings', JSON.stringify(words));

  // "See it" says that the song will play, there and on the demo's page.
  await page.focus('.cm-content');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('bpm:120\ni1:sini,400,200,6000,8000,0\np1:c4\nt1:p1\n');
  await page.waitForFunction(() => !/refused/.test(document.getElementById('problems').textContent)).catch(() => {});
  const [demo] = await Promise.all([context.waitForEvent('page'), press(page, 'seeIt')]);
  await demo.waitForSelector('#yourSong:not([hidden])', { timeout: 20000 }).catch(() => {});
  const yourSong = await demo.textContent('#yourSong');
  // The scenes follow the song's rows (at its tempo), not the demo's own times.
  check(await demo.isVisible('#yourSong') && /^Your song from the playground plays/.test(yourSong) &&
    /scenes follow its rows/.test(yourSong) && !/own timeline/.test(yourSong) &&
    /opens with "untitled" in place of its music/.test(await page.textContent('#status')),
  '"See it" says that your song plays, its scenes at its rows, on both pages', `${yourSong} | ${await page.textContent('#status')}`);
  await demo.close();
  if (shotDir) await page.screenshot({ path: path.join(shotDir, 'playground-songs.png') });
  await context.close();

  // A full storage: the browser's quota for the page's origin made small before the page first
  // keeps anything (Chromium takes it then), room for the demo's song but not for a pasted
  // 700 KB. An edit that does not fit is said so, with its size, and "See it" gives that reason.
  const tight = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const blankPage = await tight.newPage();
  const cdp = await tight.newCDPSession(blankPage);
  const origin = test.address.replace(/\/$/, '');
  await cdp.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: 600000 });
  const full = await openPage(tight);
  await newSong(full);
  await full.evaluate(() => {
    const { view } = window.playground;
    let noise = '';
    while (noise.length < 700000) noise += Math.random().toString(36).slice(2);
    view.dispatch({ changes: { from: view.state.doc.length, insert: `# ${noise}\n` }, userEvent: 'input.paste' });
  });
  const fullStatus = await statusSoon(full, /does not fit/);
  await press(full, 'seeIt');
  const seeItStatus = await statusSoon(full, /demo's page cannot get the song/);
  check(/does not fit in the storage/.test(fullStatus) && /demo's page cannot get the song: the song .* does not fit/.test(seeItStatus),
    'a song that does not fit is said so, and "See it" says the same', `${fullStatus.slice(0, 120)} | ${seeItStatus.slice(0, 120)}`);
  // The edits that are not kept are never dropped: New, another song, a file and a link leave them
  // in the editor, with their undo, and say what to do; the link stays in the address for later.
  const unkept = await editorText(full);
  const other = 'bpm:125\ni1:sini,400,200,6000,8000,0\np1:c4\nt1:p1\n';
  const fromLink = `#song=${await packSong(other)}&name=linked`;
  const tries = [];
  for (const [what, act] of [
    ['New', () => press(full, 'newSong')],
    ['another song', async () => {
      await full.focus('#songList button:not([disabled])');
      await full.keyboard.press('Enter');
    }],
    ['a file', () => full.setInputFiles('#file', { name: 'other.txt', mimeType: 'text/plain', buffer: Buffer.from(other) })],
    ['a link', () => full.evaluate((hash) => { location.hash = hash; }, fromLink)],
  ]) {
    await full.evaluate(() => { document.getElementById('status').textContent = ''; });
    await act();
    const said = await statusSoon(full, /could not be kept/);
    tries.push({ what, kept: await editorText(full) === unkept, said: /could not be kept .*"Download text" keeps them/.test(said) });
  }
  const hash = await full.evaluate(() => location.hash);
  await full.focus('.cm-content');
  await full.keyboard.press('Control+z');
  const undone = await editorText(full);
  check(tries.every((t) => t.kept && t.said) && hash === fromLink && undone !== unkept && unkept.startsWith(undone),
    'with the storage full, New, another song, a file and a link leave the unkept edits in the editor, with their undo, and say what to do',
    `${JSON.stringify(tries)} | ${hash.slice(0, 30)} | undo ${undone.length} of ${unkept.length}`);
  // The redone text's save (a version goes out once typing pauses) is refused first, so that its
  // words cannot come after the delete's.
  await full.evaluate(() => { document.getElementById('status').textContent = ''; });
  await full.keyboard.press('Control+Shift+z');
  await statusSoon(full, /does not fit/);
  // Delete needs no room; the edits not kept stay in the editor.
  await press(full, 'deleteSong');
  const deleted = await statusSoon(full, /^deleted "/);
  check(/^deleted "untitled" .*your edits here are not kept yet/.test(deleted) && await editorText(full) === unkept &&
    !(await songNames(full)).includes('untitled'), 'with the storage full Delete works, and the edits not kept stay', deleted);
  await cdp.send('Storage.overrideQuotaForOrigin', { origin });
  await typeAtEnd(full, '#\n');
  const keptAgain = await statusSoon(full, /kept again/);
  check(/kept again/.test(keptAgain) && await keptSoon(full, 'return songs.some((s) => s.text === arg)', `${unkept}#\n`),
    'with room again the song is kept and that is said', keptAgain);
  await tight.close();

  // The songs an earlier version kept in the local storage move over at the next start, and the
  // old keys go; a "See it" link of that version still finds its song. The room the songs take and
  // what is left, in plain words, as the browser estimates it (given here), and whether the
  // browser keeps them; it is asked to, once a visit, only while it does not.
  for (const [persisted, usage, quota, words] of [
    [false, 1.5 * 1048576, 5 * 1048576, /^3 songs kept: the page uses 1\.5 MiB of the browser's storage, 3\.5 MiB left\. The browser may clear them/],
    [true, 300 * 1024, 10 * 1073741824, /^3 songs kept: the page uses 300 KiB of the browser's storage, 10\.0 GiB left\. The browser keeps them until/],
  ]) {
    const moving = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await moving.addInitScript(([p, u, q]) => {
      window.persistAsked = 0;
      Object.defineProperty(navigator, 'storage', { value: { estimate: async () => ({ usage: u, quota: q }),
        persisted: async () => p, persist: async () => { window.persistAsked++; return p; } } });
    }, [persisted, usage, quota]);
    const before = await openPage(moving);
    await before.evaluate(() => {
      localStorage.setItem('kusolvanta-playground-song/old1', 'bpm:125\n# kept before\n');
      localStorage.setItem('kusolvanta-playground-meta/old1', JSON.stringify({ name: 'old riff', rev: 3, updated: 5 }));
      localStorage.setItem('kusolvanta-playground-song-scenes/old1', 'end: 64\n');
      localStorage.setItem('kusolvanta-playground-song', 'bpm:90\n# the first version\'s song\n');
    });
    await before.reload();
    await before.waitForFunction(() => window.playground?.ready);
    const moved = await keptSoon(before, 'return songs.length === 3');
    const songs = await before.evaluate(() => window.playground.songs());
    const left = await before.evaluate(() => Object.keys(localStorage));
    const room = await before.waitForFunction((w) => new RegExp(w).test(document.getElementById('storageRoom').textContent), words.source,
      { timeout: 10000 }).then(() => true, () => false);
    const said = { room: await before.textContent('#storageRoom'), asked: await before.evaluate(() => window.persistAsked),
      status: await before.textContent('#status') };
    check(moved && songs.some((s) => s.id === 'old1' && s.name === 'old riff' && s.scenes === 'end: 64\n') &&
      songs.some((s) => s.name === 'my song 2' && /first version/.test(s.text)) && left.length === 0 &&
      room && said.asked === (persisted ? 0 : 1) && /^2 songs an earlier version of the page kept/.test(said.status),
    `the old songs move over, and the panel says the room used and left (${persisted ? 'kept' : 'not kept'} by the browser)`,
    `${JSON.stringify(songs.map((s) => s.name))} | left ${left.join()} | ${JSON.stringify(said)}`);
    if (!persisted) {
      const demo = await moving.newPage();
      await demo.goto(`${test.address}index.html#playground=kusolvanta-playground-song%2Fold1&scenes=kusolvanta-playground-scenes`);
      const found = await demo.waitForSelector('#yourSong:not([hidden])', { state: 'attached', timeout: 20000 }).then(() => demo.textContent('#yourSong'), () => '');
      check(/^Your song from the playground plays .* with the playground's scenes/.test(found),
        'a "See it" link of the earlier version finds its song and scenes', found);
    }
    await moving.close();
  }

  // A browser that gives the page no IndexedDB: the page works, the panel says nothing is kept,
  // and New brings the template with the edits one Ctrl+Z away.
  const none = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await none.addInitScript(() => Object.defineProperty(window, 'indexedDB', { get: () => undefined }));
  const bare = await openPage(none);
  await typeAtEnd(bare, '# never kept\n');
  const edited = await editorText(bare);
  await newSong(bare);
  const afterNewBare = await editorText(bare);
  await bare.focus('.cm-content');
  await bare.keyboard.press('Control+z');
  const back = await editorText(bare);
  const room = await bare.textContent('#storageRoom');
  check(/keeps no songs/.test(room) && afterNewBare === blank && back === edited,
    'with no IndexedDB the panel says nothing is kept, and New leaves the edits one Ctrl+Z away', `${room} | undo gives ${back.length} of ${edited.length}`);
  await none.close();

  // A phone: the list and its buttons reachable and large enough to touch.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const small = await openPage(phone);
  await small.tap('#duplicateSong');
  await small.waitForFunction(() => document.querySelectorAll('#songList button').length === 2).catch(() => {});
  // Mute and solo are there before anything plays.
  await small.waitForFunction(() => document.querySelectorAll('#tracks input').length === 20).catch(() => {});
  // Found and measured in one step: the track rows are drawn again when the copy's text is checked,
  // and an element found before that would be measured detached.
  const sizes = await small.evaluate(() => [...document.querySelectorAll('#songList button, #newSong, #duplicateSong, #deleteSong, ' +
    '#songName, #tracks input, #play')].map((e) => { const r = e.getBoundingClientRect(); return { h: r.height, w: r.width, right: r.right }; }));
  const names = await songNames(small);
  check(names.length === 2 && sizes.length === 27 && sizes.every((s) => s.h >= 44 && s.w >= 44 && s.right <= 390),
    'on a phone the songs panel, mute and solo (before Play) fit and every target is at least 44 px', JSON.stringify({ names, sizes }));
  if (shotDir) {
    await small.locator('#songsTitle').scrollIntoViewIfNeeded();
    await small.screenshot({ path: path.join(shotDir, 'playground-songs-phone.png') });
  }
  await phone.close();
  check(problems.length === 0, 'no console error', problems.slice(0, 5).join(' | '));
});

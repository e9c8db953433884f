// The playground's scenes beyond its own page: a link carries them, "See it" draws them (a timeline
// that ends at row 16 ends the demo there; a refused one shows the parser's line), and "Download
// demo" writes one HTML file that plays from the disk with the network blocked, with a song and
// scenes whose comments try to break out of the file's script.
// usage: node demo-file-test.mjs WEB_DIR
// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { buildConstants, buildSongText, readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir] = readArguments('usage: node demo-file-test.mjs WEB_DIR', 1);
const { packSong, unpackText } = await buildSongText(webDir);
const { rowFrames, audioOffsetFrames, deviceRate, maxSceneBytes } = await buildConstants(webDir);
const maxFileBytes = 200 * 1024;

const source = (name) => fs.readFileSync(new URL(`../../${name}`, import.meta.url), 'utf8');
const demoSong = source('data/song.txt');
const demoScenes = source('data/scenes.txt');
// A comment that ends the data block and runs a script if the file ever takes a text as markup,
// and opens an HTML comment that would swallow the rest of the file; letters beyond ASCII too.
const hostile = '# </script><script>window.pwned=1</script> <!-- <script>window.pwned=2</script> Säveltäjä ♪ 𝄞\n';
const song = hostile + demoSong;
const scenes = hostile + demoScenes;
const link = async (songText, scenesText) => `#song=${await packSong(songText)}&scenes=${await packSong(scenesText)}`;

const test = await startBrowserTest('demo file test', webDir, { watchdogSeconds: 420 });
const { browser, check } = test;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-file-'));

// The start screen's order of choices, and what it says about flashes.
const startScreen = (page) => page.evaluate(() => ({
  order: [...document.querySelectorAll('#choices button')].map((b) => b.id),
  focused: document.activeElement && document.activeElement.id,
  warning: document.getElementById('warning').textContent,
  why: document.getElementById('why').hidden ? '' : document.getElementById('why').textContent,
}));
const reducedFirst = (s) => s.order.join() === 'reduced,watch' && s.focused === 'reduced' && /flash/.test(s.warning)
  && /not been measured/.test(s.why);

await test.finish(async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const { page, problems } = await test.openPlayground(context, await link(song, scenes));
  await page.waitForFunction((t) => window.playground.state().text === t, song, { timeout: 10000 }).catch(() => {});
  check((await page.evaluate(() => window.playground.state().text)) === song, 'a link with a song and scenes opens the song');

  // The link the playground copies carries the scenes it took.
  await page.click('#copyLink');
  await page.waitForFunction(() => document.getElementById('link').value !== '', null, { timeout: 10000 });
  const copied = /&scenes=([A-Za-z0-9_-]+)$/.exec(await page.inputValue('#link'));
  check(copied !== null && await unpackText(copied[1], 1 << 20, 'scene text', 'too large') === scenes,
    'the copied link carries the scenes, byte for byte', copied ? `${copied[1].length} characters` : 'no &scenes=');

  // "Download demo": one file, within its bound, the texts inside only as data.
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), page.click('#downloadDemo')]);
  const filePath = path.join(work, 'demo.html');
  await download.saveAs(filePath);
  const file = fs.readFileSync(filePath, 'utf8');
  const template = fs.readFileSync(path.join(webDir, 'demo-file.html'), 'utf8');
  const tags = (html) => (html.match(/<\/?script/gi) || []).length + (html.match(/<!--/g) || []).length;
  console.log(`demo file: ${fs.statSync(filePath).size} bytes (${(fs.statSync(filePath).size / 1024).toFixed(1)} KiB), ` +
    `the template ${template.length} bytes`);
  check(fs.statSync(filePath).size <= maxFileBytes, `the downloaded demo is at most ${maxFileBytes / 1024} KiB`,
    `${fs.statSync(filePath).size} bytes`);
  check(tags(file) === tags(template) && !file.includes('<script>window.pwned'),
  'the texts add no script tag and no comment to the file', `${tags(file)} against ${tags(template)}`);

  // From the disk, with every request but the file's refused.
  const offline = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const requests = [];
  await offline.route('**', (route) => {
    requests.push(route.request().url());
    return route.request().url().startsWith('file:') ? route.continue() : route.abort();
  });
  const disk = await offline.newPage();
  const diskProblems = [];
  disk.on('pageerror', (error) => diskProblems.push(String(error)));
  disk.on('console', (message) => { if (message.type() === 'error') diskProblems.push(message.text()); });
  await disk.goto(pathToFileURL(filePath).href);
  await disk.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready', null,
    { timeout: 60000 });
  const screen = await startScreen(disk);
  check(await disk.locator('#warning').isVisible() && reducedFirst(screen),
    'the file opens on the warning, fewer flashes first (its song and scenes are not measured)', JSON.stringify(screen));
  await disk.click('#reduced');
  const playing = await disk.waitForFunction((rate) => {
    const p = Module.probe();
    return p.stage === 'playing' && p.sampleCounter > rate && p.framesDrawn > 20 ? p : null;
  }, deviceRate, { timeout: 60000, polling: 100 }).then((h) => h.jsonValue(), async () => disk.evaluate(() => Module.probe()));
  check(playing.stage === 'playing' && playing.sampleCounter > deviceRate && playing.framesDrawn > 20 && playing.reduceFlashes,
    'it plays from file:// with the network blocked: the sound runs and frames are drawn, with fewer flashes',
    JSON.stringify(playing));
  const held = await disk.evaluate(() => ({
    pwned: typeof window.pwned,
    song: Module.UTF8ToString(Module._demoSongText()),
    scenes: Module.UTF8ToString(Module._demoSceneText()),
    sceneCount: Module.probe().sceneCount,
  }));
  check(held.pwned === 'undefined', 'nothing in the texts ran', held.pwned);
  check(held.song === song && held.scenes === scenes && held.sceneCount === demoScenes.match(/^scene /gm).length,
    'the engine holds the song and the scenes byte for byte, and draws those scenes',
    `song ${held.song === song}, scenes ${held.scenes === scenes}, ${held.sceneCount} scenes`);
  const outside = requests.filter((url) => !url.startsWith('file:'));
  check(outside.length === 0 && diskProblems.length === 0, 'nothing is fetched from outside, no error',
    [...outside, ...diskProblems].slice(0, 5).join(' | '));
  await offline.close();

  // The template alone is the demo's own, whose flashes are measured: "Watch" first.
  const own = await browser.newPage();
  await own.goto(pathToFileURL(path.join(webDir, 'demo-file.html')).href);
  await own.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready', null,
    { timeout: 60000 });
  const ownScreen = await startScreen(own);
  check(ownScreen.order.join() === 'watch,reduced' && ownScreen.why === '' && /15 s to 62 s/.test(ownScreen.warning),
    'the file with the demo\'s own song and scenes keeps the measured warning and "Watch" first', JSON.stringify(ownScreen));
  // A file whose texts block was damaged (edited by hand) plays nothing rather than the demo's own.
  const damagedPath = path.join(work, 'damaged.html');
  fs.writeFileSync(damagedPath, template.replace('id="demoTexts">{}', 'id="demoTexts">{"song": '));
  await own.goto(pathToFileURL(damagedPath).href);
  await own.waitForFunction(() => !document.getElementById('message').hidden, null, { timeout: 60000 }).catch(() => {});
  check(/damaged/.test(await own.textContent('#reason')) && await own.isHidden('#start'),
    'a file with a damaged texts block says so and offers nothing to start', await own.textContent('#reason'));
  await own.close();

  // "See it" draws the playground's scenes: a timeline that ends at row 16 ends the demo there.
  const shortScenes = '# ends after the first bar\nend: 16\nscene 0: ring-sphere\n';
  const short = await test.openPlayground(context, await link(demoSong, shortScenes), { problems });
  const [demo] = await Promise.all([context.waitForEvent('page'), short.page.click('#seeIt')]);
  await demo.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready', null,
    { timeout: 60000 });
  const seeScreen = await startScreen(demo);
  check(reducedFirst(seeScreen) && /with the playground's scenes/.test(await demo.textContent('#yourSong')),
    '"See it" with other scenes says they are not measured and puts fewer flashes first', JSON.stringify(seeScreen));
  await demo.click('#reduced');
  const ended = await demo.waitForFunction(() => (Module.probe().stage === 'ended' ? Module.probe() : null), null,
    { timeout: 60000, polling: 50 }).then((h) => h.jsonValue(), async () => demo.evaluate(() => Module.probe()));
  // The demo ends at the first frame at row 16 or later: well before row 32.
  check(ended.stage === 'ended' && ended.endRow === 16 && ended.sceneCount === 1 && ended.quitRequested > 0
    && ended.sampleCounter < audioOffsetFrames + 32 * rowFrames + deviceRate,
  '"See it" draws the playground\'s scenes: their end at row 16 ends the demo', JSON.stringify(ended));
  await demo.close();

  // Scenes the demo cannot play: the page says the engine's line, and nothing plays. Refused by the
  // parser as they are handed over; ending with a song that loops, at the start.
  const loopingSong = source('src/playground/songs/arpeggio.txt');
  for (const [what, songText, scenesText, start, said] of [
    ['scenes the parser refuses', demoSong, 'end: 16\nscene 0: sparkles\n', false,
      /^The scenes cannot be read: line 2, column \d+: .+/],
    ['scenes that end with a song that loops', loopingSong, 'end: song\nscene 0: chain\n', true,
      /^The scenes cannot play with this song: line 1: .*end: song.*loop/],
  ]) {
    const opened = await test.openPlayground(context, await link(songText, scenesText), { problems });
    const [shown] = await Promise.all([context.waitForEvent('page'), opened.page.click('#seeIt')]);
    if (start) {
      await shown.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready', null,
        { timeout: 60000 });
      await shown.click('#reduced');
    }
    await shown.waitForFunction(() => !document.getElementById('message').hidden, null, { timeout: 60000 })
      .catch(() => {});
    const reason = await shown.textContent('#reason');
    const probe = await shown.evaluate(() => Module.probe());
    check(said.test(reason) && await shown.isHidden('#start') && probe.stage === 'failed',
      `${what}: the demo's page says the engine's line and plays nothing`, `${reason} ${JSON.stringify(probe)}`);
    await shown.close();
    await opened.page.close();
  }
  // A link's scenes are bound by the engine's bound, checked as they are inflated.
  const over = await test.openPlayground(context, await link(demoSong, '#'.repeat(maxSceneBytes + 1)), { problems });
  await over.page.waitForFunction(() => /scene text/.test(document.getElementById('status').textContent), null,
    { timeout: 10000 }).catch(() => {});
  check(new RegExp(`^the link's scene text is too large: the scene text is larger than ${maxSceneBytes / 1024} KiB`)
    .test(await over.page.textContent('#status')),
    'a link whose scenes are one byte over the bound is refused in words', await over.page.textContent('#status'));
  await over.page.close();
  check(problems.length === 0, 'no console error in the playground', problems.slice(0, 5).join(' | '));
  await context.close();
}, { cleanup: () => fs.rmSync(work, { recursive: true, force: true }) });

// The playground's "Download WAV" in headless chromium against kusolvanta-render: a short song to
// its own end, the loop's rows with a track muted, a start row with a track soloed, each byte for
// byte the renderer's file for the same choices and named after the song; mute and solo set from
// the keyboard before anything plays; a song that needs more than the page's first 4 MiB of
// sample memory.
// usage: node playground-export-test.mjs WEB_DIR RENDER_TOOL
// SPDX-License-Identifier: MIT
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildConstants, buildSongText, readArguments, startBrowserTest } from './web-test-kit.mjs';

const [webDir, renderTool] = readArguments('usage: node playground-export-test.mjs WEB_DIR RENDER_TOOL', 2);
const { packSong } = await buildSongText(webDir);
// The demo page's sample pool is the browser build's.
const { deviceRate: sampleRate, deviceFrameBytes: frameBytes, samplePoolBytes: demoPoolBytes } = await buildConstants(webDir);
const demoPoolMiB = (demoPoolBytes / 1048576).toFixed(1);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'playground-export-'));
function render(text, args) {
  const song = path.join(work, 'song.txt');
  fs.writeFileSync(song, text, 'utf8');
  const run = spawnSync(renderTool, ['--song', song, '--quiet', '--output', '-', ...args], { maxBuffer: 1 << 26, timeout: 120000 });
  if (run.status !== 0) throw new Error(`${renderTool} ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout;
}

// Two tracks that end (no loop): a few seconds long, where the demo's length is 130.
const song = ['bpm:125', 'i1:sini,400,200,6000,8000,0', 'i2:saha,400,200,3000,4000,0',
  'p1:c4,00,e4,00,g4,00,e4,00,c4,00,e4,00,g4,00,e4,00', 'p2:c2,00,00,00,g2,00,00,00', 't1:p1,p1', 't2:p2,p2,p2,p2', ''].join('\n');

const test = await startBrowserTest('playground export test', webDir, { watchdogSeconds: 300 });
const { browser, check } = test;
await test.finish(async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  const { page, problems } = await test.openPage(context, `play.html#song=${await packSong(song)}`);
  await page.waitForFunction((t) => window.playground?.ready && window.playground.state().text === t, song);
  await page.fill('#songName', 'two voices');
  await page.focus('#songName');
  await page.keyboard.press('Enter');
  // The tracks' rows come from the checked text, before any play.
  await page.waitForFunction(() => document.querySelectorAll('#tracks tr').length === 2);
  await context.setOffline(true);  // the exports need nothing more from the server

  const download = async (button = 'saveWav') => {
    const [file] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }),
      page.focus(`#${button}`).then(() => page.keyboard.press('Enter'))]);
    return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
  };
  const cases = [
    ['to its own end', [], 'two voices.wav', async () => {}],
    ['the loop\'s rows, track 2 muted', ['--from', '4', '--to', '12', '--mute', '2'], 'two voices-rows-4-11.wav', async () => {
      await page.fill('#loopFrom', '4');
      await page.fill('#loopTo', '12');
      await page.focus('#loop');
      await page.keyboard.press('Space');
      await page.focus('#tracks tr:nth-child(2) .mute');
      await page.keyboard.press('Space');
    }],
    ['from row 8, track 1 soloed', ['--from', '8', '--solo', '1'], 'two voices-from-8.wav', async () => {
      await page.focus('#loop');
      await page.keyboard.press('Space');
      await page.focus('#tracks tr:nth-child(2) .mute');
      await page.keyboard.press('Space');
      await page.focus('#tracks tr:nth-child(1) .solo');
      await page.keyboard.press('Space');
      await page.fill('#from', '8');
    }],
  ];
  for (const [what, args, name, choose] of cases) {
    await choose();
    const got = await download();
    const expected = render(song, args);
    check(got.name === name && got.bytes.equals(expected) && expected.length < 44 + 20 * sampleRate * frameBytes,
      `Download WAV, ${what}: kusolvanta-render ${args.join(' ')}'s file, byte for byte, named after the song`,
      `${got.name}, ${got.bytes.length} and ${expected.length} bytes`);
  }
  // FLAC: the same choices, decoded by flac to the renderer's WAV file.
  const flac = await download('saveFlac');
  fs.writeFileSync(path.join(work, 'song.flac'), flac.bytes);
  const decoded = spawnSync('flac', ['-d', '-s', '-f', '-o', path.join(work, 'decoded.wav'), path.join(work, 'song.flac')], { encoding: 'utf8' });
  const decodedWav = decoded.status === 0 ? fs.readFileSync(path.join(work, 'decoded.wav')) : Buffer.alloc(0);
  const flacStatus = await page.textContent('#status');
  check(flac.name === 'two voices-from-8.flac' && decodedWav.equals(render(song, ['--from', '8', '--solo', '1'])) &&
    flac.bytes.length < decodedWav.length,
  'Download FLAC decodes (flac -d) to the same WAV file, byte for byte', `${flac.name}, ${flac.bytes.length} bytes, ` +
    `flac: ${decoded.error ? decoded.error.message : decoded.stderr.trim() || 'ok'}`);
  check(/decoding to the WAV file kusolvanta-render --song 'two voices.txt' --from 8 --mute 2 --output 'two voices-from-8.wav' writes/.test(flacStatus),
    'the FLAC status names the renderer\'s command', flacStatus);
  await page.focus('#saveWav');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /writes it$/.test(document.getElementById('status').textContent), null, { timeout: 60000 }).catch(() => {});
  check(/as kusolvanta-render --song 'two voices.txt' --from 8 --mute 2 --output 'two voices-from-8.wav' writes it/
    .test(await page.textContent('#status')), 'the status names the renderer\'s command for the same file', await page.textContent('#status'));

  // A song the desktop plays that needs more than the demo page's sample memory (4 MiB): eight
  // pads of 4 s (6.3 MiB of sample memory) play and export as on the desktop.
  await context.setOffline(false);
  let pads = 'bpm:125\n';
  for (let n = 1; n <= 8; n++) pads += `i${n}:${['sini', 'saha', 'kantti'][n % 3]},400,200,176400,8000,0\n`;
  pads += 'p1:c3,00,00,00\n';
  for (let n = 1; n <= 8; n++) pads += `t${n}:p1\n`;
  await page.goto(`${test.address}play.html#song=${await packSong(pads)}`);
  await page.waitForFunction((t) => window.playground?.ready && window.playground.state().text === t, pads);
  await page.waitForFunction(() => document.querySelectorAll('#tracks tr').length === 8).catch(() => {});
  const padsProblems = await page.textContent('#problems');
  await page.focus('.cm-content');
  await page.keyboard.press('Control+Enter');
  const played = await page.waitForFunction(() => window.playground.state().heardSeq > 10, null, { timeout: 30000 })
    .then(() => true, () => false);
  await page.keyboard.press('Control+Enter');
  await page.fill('#from', '0');
  const padsWav = await download();
  check(played && padsProblems === '' && padsWav.bytes.equals(render(pads, [])),
    `a song needing more than ${demoPoolBytes >> 20} MiB of sample memory plays, and its WAV is the renderer's`, `${padsProblems} ${await page.textContent('#status')}`);
  await page.focus('#seeIt');
  await page.keyboard.press('Enter');
  const seeIt = await page.textContent('#status');
  // It needs about 6.3 MiB: more than the demo page has, and less than 10.
  const needs = new RegExp(`^the demo's page has ${demoPoolMiB.replace('.', '\\.')} MiB of sample memory and this song needs (\\d+\\.\\d) MiB`).exec(seeIt);
  check(needs && Number(needs[1]) > Number(demoPoolMiB) && Number(needs[1]) < 10 && context.pages().length === 1,
    '"See it" says why the demo\'s page cannot play it, and opens nothing', seeIt);
  check(problems.length === 0, 'no console error', problems.slice(0, 5).join(' | '));
  await context.close();
}, { cleanup: () => fs.rmSync(work, { recursive: true, force: true }) });

// Plays the browser page in headless chromium: the flash warning and the two ways to watch, start,
// the scenes at 6 s and 20 s, the sound's bytes, the end on a key, watching again, fewer flashes
// (chosen by reduced motion, by the link and by the keyboard), the sentences shown without WebGL or
// Web Audio, and a whole run to its own end.
// usage: node browser-test.mjs WEB_DIR RENDER_TOOL [SCREENSHOT_DIR]
// SPDX-License-Identifier: MIT
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildConstants, readArguments, recordAudio, recordedStream, startBrowserTest } from './web-test-kit.mjs';

const [webDir, renderTool, shotDir] = readArguments('usage: node browser-test.mjs WEB_DIR RENDER_TOOL [SCREENSHOT_DIR]', 2);
const { deviceRate: sampleRate, deviceBufferFrames: bufferFrames, deviceFrameBytes: frameBytes, timelineEndFrame } =
  await buildConstants(webDir);
const firstBuffers = 48;  // about 1.1 s of sound, compared byte for byte
// The second run is compared further: its noise table is drawn again, and the first note that
// plays it sounds in buffer 274 (6.4 s).
const againBuffers = 300;

// The desktop's device stream for the same buffers: big-endian 16-bit, left then right.
const renderRun = spawnSync(renderTool, ['--raw', '--seconds', String((againBuffers * bufferFrames) / sampleRate),
  '--output', '-'], { maxBuffer: 1 << 24, timeout: 60000 });
if (renderRun.status !== 0) {
  console.error(`browser test: FAILED: ${renderTool} did not run: ${renderRun.stderr}`);
  process.exit(1);
}
const desktopStream = renderRun.stdout.subarray(0, againBuffers * bufferFrames * frameBytes);

// Nothing here may hang: every wait has its own limit, and the watchdog ends everything.
const test = await startBrowserTest('browser test', webDir, { watchdogSeconds: 480 });
const { browser, check } = test;

// The demo's page; WebGL's and the demo's own messages count as problems too.
const openPage = (initScript, { query = '', reducedMotion = 'no-preference' } = {}) => test.openPage(browser, query, {
  initScript,
  pageOptions: { viewport: { width: 1000, height: 600 }, reducedMotion },
  isProblem: (message) => message.type() === 'error' || /WebGL|GL_INVALID|GL ERROR|^kusolvanta:/i.test(message.text()),
});

const probe = (page) => page.evaluate(() => Module.probe());
const endsWithin = (page, ms) => page.waitForFunction(() => Module.probe().stage === 'ended', null, { timeout: ms })
  .then(() => true, () => false);

// Heard position in audio frames: what has been mixed less what the browser still has queued.
async function waitForHeard(page, seconds) {
  await page.waitForFunction(([frames, rate]) => {
    const p = Module.probe();
    return p.sampleCounter - (p.audioLatencyMs * rate) / 1000 >= frames;
  }, [seconds * sampleRate, sampleRate], { timeout: (seconds + 30) * 1000, polling: 20 });
}

// The canvas as shown, reduced to counts of pixel kinds.
async function picture(page, name) {
  const png = await page.locator('#canvas').screenshot({ timeout: 20000 });
  const heardSeconds = await page.evaluate((rate) => {
    const p = Module.probe();
    return (p.sampleCounter - (p.audioLatencyMs * rate) / 1000) / rate;
  }, sampleRate);
  if (shotDir) {
    fs.mkdirSync(shotDir, { recursive: true });
    fs.writeFileSync(path.join(shotDir, name), png);
  }
  return page.evaluate(async (base64) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))]));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let bright = 0, lit = 0;
    const sums = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if (r + g + b > 60) lit++;
      if (r > 200 && g > 200 && b > 200) bright++;
      sums[0] += r;
      sums[1] += g;
      sums[2] += b;
    }
    const total = data.length / 4;
    // redness: how much more red than green or blue the picture holds in all
    return { lit: lit / total, bright: bright / total, redness: sums[0] / Math.max(1, sums[1], sums[2]) };
  }, png.toString('base64')).then((counts) => ({ ...counts, heardSeconds: +heardSeconds.toFixed(1) }));
}

// The start screen's choices in the order a Tab goes through them, and the one with the focus.
const choices = (page) => page.evaluate(() => ({
  order: Array.from(document.querySelectorAll('#choices button')).map((b) => b.id),
  focused: document.activeElement && document.activeElement.id,
  why: document.getElementById('why').hidden ? '' : document.getElementById('why').textContent,
}));

// Compares the first `count` buffers handed to Web Audio with the desktop's stream.
async function compareSound(page, count) {
  const { bytes, exact } = await recordedStream(page, count, bufferFrames, sampleRate);
  let firstDifference = -1;
  for (let i = 0; i < bytes.length && firstDifference < 0; i++) if (bytes[i] !== desktopStream[i]) firstDifference = i;
  return { exact, firstDifference, silent: bytes.every((byte) => byte === 0) };
}

await test.finish(async () => {
  // A whole run: start, two scenes, the sound, the end on a key.
  const { page, problems } = await openPage(recordAudio);
  await page.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready');
  const warning = await page.textContent('#warning');
  check(await page.locator('#warning').isVisible() && /flash/.test(warning) && /15 s to 62 s/.test(warning),
    'before anything plays, the start screen warns of the flashes and says when', warning);
  const plainChoices = await choices(page);
  check(JSON.stringify(plainChoices.order) === '["watch","reduced"]' && plainChoices.focused === 'watch'
    && await page.textContent('#watch') === 'Watch' && await page.textContent('#reduced') === 'Watch with fewer flashes'
    && plainChoices.why === '', 'it offers "Watch" (focused) and "Watch with fewer flashes"', JSON.stringify(plainChoices));
  check((await probe(page)).framesDrawn === 0, 'nothing is drawn before the start');
  // The second click of a double-click asks for full screen; it must not end the demo it started.
  await page.locator('#watch').dblclick();
  await page.waitForFunction(() => Module.probe().stage === 'playing' && document.fullscreenElement !== null,
    null, { timeout: 10000 }).catch(() => {});
  const started = await probe(page);
  check(started.stage === 'playing' && started.reduceFlashes === false
    && await page.evaluate(() => document.fullscreenElement !== null),
    'a double-click on "Watch" starts the demo in full screen, flashes and all', JSON.stringify(started));
  await page.evaluate(() => document.exitFullscreen());
  await page.waitForFunction(() => document.fullscreenElement === null);
  const box = await page.locator('#canvas').boundingBox();
  check(box.x === 100 && box.y === 0 && box.width === 800 && box.height === 600,
    'the picture fills the window\'s height at 4:3, black at the sides', JSON.stringify(box));

  await waitForHeard(page, 6);
  const sphere = await picture(page, 'at-6s.png');
  const at6 = await probe(page);
  check(sphere.lit > 0.003 && sphere.redness > 2 && sphere.bright < 0.001, 'at 6 s the red ring sphere',
    JSON.stringify(sphere));
  check(at6.framesDrawn >= 10 && at6.quitRequested === 0, 'frames are drawn while the sound plays', JSON.stringify(at6));

  const sound = await compareSound(page, firstBuffers);
  check(sound.exact && !sound.silent && sound.firstDifference < 0,
    `the first ${firstBuffers} buffers are the desktop's bytes`, JSON.stringify(sound));

  await waitForHeard(page, 20);
  const title = await picture(page, 'at-20s.png');
  check(title.bright > 0.005 && title.redness < sphere.redness, 'at 20 s the title\'s bright dots and spiral lines',
    JSON.stringify(title));
  const at20 = await probe(page);
  console.log(`     ${(at20.framesDrawn - at6.framesDrawn) / ((at20.sampleCounter - at6.sampleCounter) / sampleRate)}`
    + ` frames drawn per second of sound; audio queued ahead of what is heard: ${at20.audioLatencyMs.toFixed(1)} ms`);

  await page.keyboard.press('x');
  check(await endsWithin(page, 5000), 'a key ends it');
  const ended = await probe(page);
  await page.waitForTimeout(500);
  const later = await probe(page);
  check(ended.quitRequested === 1 && later.framesDrawn === ended.framesDrawn && later.sampleCounter === ended.sampleCounter,
    'after the key the picture and the sound stay stopped', `${JSON.stringify(ended)} then ${JSON.stringify(later)}`);
  check(await page.locator('#again').isVisible() && await page.evaluate(() => document.activeElement.id) === 'again',
    'the end screen offers to watch again, with the focus');

  // Watching again (Enter) plays the same song from its start, the same bytes included.
  await page.evaluate(() => { window.receivedAudio.length = 0; });
  await page.keyboard.press('Enter');
  await waitForHeard(page, 1);
  const again = await probe(page);
  check(again.stage === 'playing' && again.framesDrawn > ended.framesDrawn, 'watch again plays the demo again',
    JSON.stringify(again));
  const soundAgain = await compareSound(page, againBuffers);
  check(soundAgain.exact && soundAgain.firstDifference < 0, `the second run's first ${againBuffers} buffers are the same`,
    JSON.stringify(soundAgain));
  await page.mouse.click(500, 300);
  check(await endsWithin(page, 5000), 'a click ends it');
  check(problems.length === 0, 'the console shows no error', problems.slice(0, 5).join(' | '));
  await page.close();

  // Reduced motion puts fewer flashes first, with the focus and a reason; Enter starts it, and the
  // sound is the same. At 20 s the same scene shows, eased (how much its flashes are tamed is
  // judged on the desktop's captures, in real time a screenshot comes too slowly to tell); watching
  // again keeps the mode.
  const calm = await openPage(recordAudio, { reducedMotion: 'reduce' });
  await calm.page.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready');
  const calmChoices = await choices(calm.page);
  check(JSON.stringify(calmChoices.order) === '["reduced","watch"]' && calmChoices.focused === 'reduced'
    && /reduced motion/.test(calmChoices.why), 'with reduced motion, fewer flashes comes first and has the focus',
  JSON.stringify(calmChoices));
  await calm.page.keyboard.press('Tab');
  const tabbed = (await choices(calm.page)).focused;
  await calm.page.keyboard.press('Shift+Tab');
  check(tabbed === 'watch' && (await choices(calm.page)).focused === 'reduced', 'Tab moves between the two', tabbed);
  await calm.page.keyboard.press('Enter');
  await calm.page.waitForFunction(() => Module.probe().stage === 'playing', null, { timeout: 10000 }).catch(() => {});
  check((await probe(calm.page)).reduceFlashes === true, 'Enter starts it with fewer flashes',
    JSON.stringify(await probe(calm.page)));
  const calmSound = await compareSound(calm.page, firstBuffers);
  check(calmSound.exact && calmSound.firstDifference < 0, 'with fewer flashes the sound is the same bytes',
    JSON.stringify(calmSound));
  await waitForHeard(calm.page, 20);
  const calmTitle = await picture(calm.page, 'at-20s-fewer-flashes.png');
  check(calmTitle.lit > 0.5 * title.lit && Math.abs(calmTitle.redness - title.redness) < 0.3 * title.redness,
    'at 20 s the same scene with fewer flashes: as widely lit, as red', `${JSON.stringify(calmTitle)} against ${JSON.stringify(title)}`);
  await calm.page.keyboard.press('x');
  check(await endsWithin(calm.page, 5000), 'a key ends it');
  await calm.page.click('#again');
  await calm.page.waitForFunction(() => Module.probe().stage === 'playing', null, { timeout: 10000 }).catch(() => {});
  check((await probe(calm.page)).reduceFlashes === true, '"watch again" keeps fewer flashes',
    JSON.stringify(await probe(calm.page)));
  check(calm.problems.length === 0, 'the console shows no error with fewer flashes', calm.problems.slice(0, 5).join(' | '));
  await calm.page.close();

  // A link can ask for fewer flashes.
  const linked = await openPage(null, { query: '?flashes=reduced' });
  await linked.page.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready');
  const linkedChoices = await choices(linked.page);
  check(linkedChoices.order[0] === 'reduced' && linkedChoices.focused === 'reduced' && /link/.test(linkedChoices.why),
    '?flashes=reduced puts fewer flashes first, with the focus', JSON.stringify(linkedChoices));
  await linked.page.close();

  // Without WebGL or Web Audio the page says why instead of staying blank.
  const noWebGl = await openPage(() => {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return /webgl/.test(kind) ? null : getContext.call(this, kind, ...rest);
    };
  });
  await noWebGl.page.waitForSelector('#message:not([hidden])', { timeout: 20000 });
  check(/WebGL/.test(await noWebGl.page.textContent('#reason')), 'without WebGL a sentence says so',
    await noWebGl.page.textContent('#reason'));
  await noWebGl.page.close();

  const noAudio = await openPage(() => {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  });
  await noAudio.page.waitForSelector('#message:not([hidden])', { timeout: 20000 });
  check(/Web Audio|sound/.test(await noAudio.page.textContent('#reason')), 'without Web Audio a sentence says so',
    await noAudio.page.textContent('#reason'));
  await noAudio.page.close();

  // A whole run ends by itself when the timeline ends with the music heard, and the console
  // stays clean through every scene.
  const whole = await openPage();
  await whole.page.waitForFunction(() => typeof Module.probe === 'function' && Module.probe().stage === 'ready');
  await whole.page.keyboard.press('Enter');
  const endedByItself = await endsWithin(whole.page, 220000);
  const last = await probe(whole.page);
  const endFrame = timelineEndFrame;
  check(endedByItself && last.quitRequested === 1 && last.sampleCounter >= endFrame - bufferFrames
    && last.sampleCounter < endFrame + sampleRate / 2, 'a whole run ends by itself as its last scene ends',
  JSON.stringify(last));
  check(whole.problems.length === 0, 'the console shows no error in a whole run', whole.problems.slice(0, 5).join(' | '));
  await whole.page.close();
}, { errorDetail: (error) => String(error.message).split('\n')[0] });

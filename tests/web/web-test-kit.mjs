// What the browser tests share: their start (a watchdog, the page's folder served as a static host
// serves it, Debian's chromium started headless), pages opened with their console errors collected,
// the checks' report and the build's generated facts.
// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

// The constants the build printed from the engine's headers (the browser build's: its sample pool
// is the demo page's), beside WEB_DIR.
export const buildConstants = (webDir) => import(pathToFileURL(path.resolve(webDir, '..', 'kusolvanta-constants.mjs')).href);
// The page's song text module as the page has it (the engine's bound bundled in).
export const buildSongText = (webDir) => import(pathToFileURL(path.resolve(webDir, '..', 'tests/web/songtext.mjs')).href);

// The command line's `count` required arguments and any optional ones after them; --help prints
// the usage; an unknown option or too few arguments end with status 2.
export function readArguments(usage, count) {
  const args = process.argv.slice(2);
  if (args[0] === '--help' || args[0] === '-h') {
    console.log(usage);
    process.exit(0);
  }
  const unknown = args.find((a) => a.startsWith('-'));
  if (unknown || args.length < count) {
    console.error(unknown ? `${path.basename(process.argv[1])}: unknown option: ${unknown} (try --help)` : usage);
    process.exit(2);
  }
  return args;
}

// Serves `folder` on loopback, on a port the system chooses: { address, close }.
export async function serveFolder(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const server = http.createServer((request, response) => {
    const name = path.basename(new URL(request.url, 'http://x').pathname) || 'index.html';
    fs.readFile(path.join(folder, name), (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
      response.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { address: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// Debian's chromium, headless, drawing WebGL with SwiftShader; null with the reason printed when it
// cannot start here.
export async function launchChromium(testName) {
  try {
    return await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      timeout: 60000,
      args: ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-sandbox',
        '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
  } catch (error) {
    console.log(`${testName}: SKIPPED: chromium cannot start here: ${String(error.message).split('\n')[0]}`);
    return null;
  }
}

// A browser test's start: a watchdog that ends the run after `watchdogSeconds` (none: 0), `webDir`
// served and chromium started; when chromium cannot start, the reason is printed and the process
// ends with 77. Gives { browser, address, checks, check, openPage, openPlayground, close, finish }.
export async function startBrowserTest(name, webDir, { watchdogSeconds = 0 } = {}) {
  const watchdog = watchdogSeconds ? setTimeout(() => {
    console.error(`${name}: FAILED: no result after ${watchdogSeconds} s`);
    process.exit(1);
  }, watchdogSeconds * 1000) : null;
  const checks = makeChecks();
  const server = await serveFolder(webDir);
  const browser = await launchChromium(name);
  if (!browser) {
    server.close();
    clearTimeout(watchdog);
    process.exit(77);
  }
  const test = {
    browser,
    address: server.address,
    checks,
    check: checks.check,

    // A new page of `target` (a context, or the browser with `pageOptions`) at `url` (relative to
    // the served folder), its console errors and uncaught exceptions collected in `problems` (a
    // list of the caller's, or a new one); `isProblem` picks the console messages that count.
    async openPage(target, url, { timeout = 30000, problems = [], isProblem = (message) => message.type() === 'error',
      initScript = null, pageOptions } = {}) {
      const page = await (pageOptions ? target.newPage(pageOptions) : target.newPage());
      page.setDefaultTimeout(timeout);
      page.on('console', (message) => { if (isProblem(message)) problems.push(message.text()); });
      page.on('pageerror', (error) => problems.push(String(error)));
      if (initScript) await page.addInitScript(initScript);
      await page.goto(test.address + url);
      return { page, problems };
    },

    // The song playground (play.html and `hash`), once it says it is ready.
    async openPlayground(target, hash = '', options = {}) {
      const opened = await test.openPage(target, `play.html${hash}`, options);
      await opened.page.waitForFunction(() => window.playground?.ready);
      return opened;
    },

    // Closes chromium, the server and the watchdog.
    async close() {
      await browser.close().catch(() => {});
      server.close();
      clearTimeout(watchdog);
    },

    // Runs the test's steps: an exception is a failed check ("the run completes", with
    // `errorDetail`'s words for it); then everything is closed, `cleanup` runs, the verdict is
    // printed and the process ends, 1 when a check failed.
    async finish(steps, { cleanup = () => {}, errorDetail = stackLines } = {}) {
      try {
        await steps();
      } catch (error) {
        checks.check(false, 'the run completes', errorDetail(error));
      } finally {
        await test.close();
        cleanup();
      }
      checks.conclude(name);
    },
  };
  return test;
}

// Runs `cases` ([{ name, seconds, run }]) of `test` one after another, each on its own, so that a
// failure hides nothing: run(c) gets c.check (the case's checks), c.newContext(options) (a browser
// context of its own, fresh storage and all, closed when the case ends: 1280 x 800 with downloads
// unless told otherwise) and c.openPlayground(context, hash) (the playground, its console errors
// gathered: any is a failure of the case). A case that throws or is still running after `seconds`
// fails, and the next one runs; once `totalSeconds` are spent, the cases left fail unrun. The report
// ends with every case's result.
export async function runCases(test, cases, { totalSeconds }) {
  const results = [];
  const end = Date.now() + totalSeconds * 1000;
  for (const { name, seconds: ownSeconds, run } of cases) {
    console.log(`-- ${name}`);
    const seconds = Math.min(ownSeconds, Math.floor((end - Date.now()) / 1000));
    if (seconds <= 0) {
      test.check(false, 'the case runs', `not run: the test's ${totalSeconds} s are spent`);
      results.push({ name, failures: 1, seconds: 0 });
      continue;
    }
    const contexts = [];
    const problems = [];
    let ended = false;   // a case given up on may still be running: its checks no longer count
    let failures = 0;
    const check = (condition, what, detail) => {
      if (ended) return;
      if (!condition) failures++;
      test.check(condition, what, detail);
    };
    const c = {
      check,
      async newContext(options = {}) {
        const context = await test.browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true, ...options });
        contexts.push(context);
        return context;
      },
      openPlayground: (context, hash = '') => test.openPlayground(context, hash, { problems }),
    };
    const began = Date.now();
    let timer = null;
    const limit = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`still running after ${seconds} s`)), seconds * 1000);
    });
    try {
      await Promise.race([run(c), limit]);
    } catch (error) {
      check(false, 'the case runs to its end', stackLines(error));
    }
    clearTimeout(timer);
    check(problems.length === 0, 'no console error on its pages', problems.slice(0, 5).join(' | '));
    ended = true;
    await Promise.all(contexts.map((context) => context.close().catch(() => {})));
    results.push({ name, failures, seconds: (Date.now() - began) / 1000 });
  }
  console.log(`-- ${results.length} cases`);
  for (const { name, failures, seconds } of results)
    console.log(`${failures ? 'FAIL' : 'ok  '} ${name} (${seconds.toFixed(1)} s${failures ? `, ${failures} failed` : ''})`);
}

// An exception's first three lines of stack, as one line.
const stackLines = (error) => String(error.stack || error.message).split('\n').slice(0, 3).join(' ');

// One line per check; the count of failures for the exit status, which conclude(name) ends with
// after the test's verdict.
export function makeChecks() {
  const checks = {
    failures: 0,
    check(condition, what, detail = '') {
      console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}${detail ? ': ' + detail : ''}`);
      if (!condition) checks.failures++;
    },
    conclude(name) {
      console.log(checks.failures ? `${name}: FAILED (${checks.failures})` : `${name}: passed`);
      process.exit(checks.failures ? 1 : 0);
    },
  };
  return checks;
}

// An init script: records what a page hands Web Audio to play, each buffer's two channels.
export function recordAudio() {
  window.receivedAudio = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    if (this.buffer && window.receivedAudio.length < 400)
      window.receivedAudio.push([Array.from(this.buffer.getChannelData(0)), Array.from(this.buffer.getChannelData(1))]);
    return start.apply(this, args);
  };
}

// The first `count` buffers recorded by recordAudio, waited for, as the device's bytes:
// { bytes (big-endian 16-bit, left then right), exact (every float was a 16-bit sample) }.
export async function recordedStream(page, count, frames, rate) {
  await page.waitForFunction((n) => window.receivedAudio.length >= n, count, { timeout: (count * frames * 1000) / rate + 30000 });
  const buffers = await page.evaluate((n) => window.receivedAudio.slice(0, n), count);
  const bytes = Buffer.alloc(count * frames * 4);
  let exact = true;
  buffers.forEach(([left, right], b) => {
    for (let i = 0; i < frames; i++) {
      for (const [c, value] of [[0, left[i]], [1, right[i]]]) {
        const sample = value * 32768;
        if (!Number.isInteger(sample)) exact = false;
        bytes.writeInt16BE(sample, ((b * frames + i) * 2 + c) * 2);
      }
    }
  });
  return { bytes, exact };
}

// The hover help (`.cm-song-help`) shown with the pointer on character `at` of the editor
// `window.playground[viewName]`, or '' when none shows before the deadline. The point is taken
// again on each try: the page may still move the editor after an edit (the problems list, the
// status line), and a pointer left where the text was shows nothing.
export async function hoverHelp(page, viewName, at, deadlineMs = 15000) {
  const end = Date.now() + deadlineMs;
  do {
    const point = await page.evaluate(([name, pos]) => {
      const box = window.playground[name].coordsAtPos(pos);
      return box && { x: box.left + 2, y: (box.top + box.bottom) / 2 };
    }, [viewName, at]);
    if (point) {
      await page.mouse.move(1, 1);
      await page.mouse.move(point.x, point.y);
      const shown = await page.waitForSelector('.cm-song-help', { timeout: 3000 }).then((e) => e.textContent(), () => '');
      if (shown) return shown;
    }
  } while (Date.now() < end);
  return '';
}

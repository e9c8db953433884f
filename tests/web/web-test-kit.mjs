// What the browser tests share: the page's folder served as a static host serves it, Debian's
// chromium started headless, and the checks' report.
// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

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

// One line per check; the count of failures for the exit status.
export function makeChecks() {
  const checks = {
    failures: 0,
    check(condition, what, detail = '') {
      console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}${detail ? ': ' + detail : ''}`);
      if (!condition) checks.failures++;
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
export async function recordedStream(page, count, frames = 1024, rate = 44100) {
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

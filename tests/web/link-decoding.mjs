// The playground's song links decoded from anything: garbage, cut, padded and oversized fragments
// give a song within the bound or one sentence, never a hang, a crash or a huge text.
// Usage: node link-decoding.mjs WEB_DIR   (node 18 or later: CompressionStream)
// SPDX-License-Identifier: MIT
import { buildSongText, readArguments } from './web-test-kit.mjs';

const [webDir] = readArguments('usage: node link-decoding.mjs WEB_DIR', 1);
const { maxSongBytes, packSong, unpackSong } = await buildSongText(webDir);

let failed = 0;
function check(ok, what, detail = '') {
  if (!ok) {
    failed++;
    console.log(`FAIL: ${what}${detail ? `: ${detail}` : ''}`);
  }
}

// A fixed seed: a failure names the case, and the same cases run every time.
let seed = 25;
const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
const pick = (chars, n) => Array.from({ length: n }, () => chars[Math.floor(random() * chars.length)]).join('');
const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

// What a decoding gives: { text } or { error }, where an error must be an Error about the link.
async function decode(packed) {
  try {
    return { text: await unpackSong(packed) };
  } catch (error) {
    return { error };
  }
}
function refusedInWords(result, what) {
  check(result.error instanceof Error && /^the link/.test(result.error.message) && !/\n/.test(result.error.message),
    `${what}: refused in one sentence about the link`, result.error ? String(result.error) : 'accepted');
}
function withinBound(result, what) {
  if (result.text !== undefined)
    check(result.text.length <= maxSongBytes && !result.text.includes('\0'), `${what}: a text within the bound`);
  else refusedInWords(result, what);
}

// Round trips, with and without padding.
const texts = ['', 'bpm:125\n', '# ä ö € 🎵\nbpm:125\n', pick('abc,:\n0123456789', 5000), 'x'.repeat(maxSongBytes)];
for (const text of texts) {
  const packed = await packSong(text);
  const padded = packed + '='.repeat((4 - (packed.length % 4)) % 4);
  for (const form of [packed, padded]) {
    const back = await decode(form);
    check(back.text === text, `a song of ${text.length} characters comes back (${form === packed ? 'plain' : 'padded'})`,
      back.error ? back.error.message : '');
  }
}
refusedInWords(await decode(`${await packSong('bpm:125\n')}===`), 'three padding characters');

// Garbage: random fragments of the link's own alphabet and of anything else.
for (let i = 0; i < 300; i++) {
  const length = Math.floor(random() * 400);
  const fragment = i % 3 === 0 ? pick(`${alphabet}$%=/+ \u00e4`, length) : pick(alphabet, length);
  withinBound(await decode(fragment), `garbage ${JSON.stringify(fragment.slice(0, 40))}`);
}

// Cut and damaged: every prefix of a real link, and single characters changed.
const real = await packSong(texts[3]);
for (let cut = 0; cut < real.length; cut += Math.max(1, Math.floor(real.length / 97)))
  withinBound(await decode(real.slice(0, cut)), `a link cut at ${cut} of ${real.length}`);
for (let i = 0; i < 100; i++) {
  const at = Math.floor(random() * real.length);
  const damaged = real.slice(0, at) + pick(alphabet, 1) + real.slice(at + 1);
  withinBound(await decode(damaged), `a link changed at ${at}`);
}

// Oversized: one byte over the bound, a 100 MiB and a 1 GiB song (deflate packs a repeated
// character about 1000 to 1), and a fragment longer than any packed song.
const oversized = [
  ['one byte over the bound', await packSong('x'.repeat(maxSongBytes + 1))],
  ['a NUL byte', await packSong('bpm:125\n\0\n')],
  ['a 100 MiB song', await packSong('x'.repeat(100 << 20))],
  ['a fragment of 2 million characters', pick(alphabet, 2e6)],
];
// The 1 GiB song is packed in pieces: a string that long is beyond node's own limit.
{
  const chunk = new Uint8Array(64 << 20).fill(120);
  const stream = new ReadableStream({
    pull(controller) {
      if (this.sent === undefined) this.sent = 0;
      if (this.sent++ < 16) controller.enqueue(chunk);
      else controller.close();
    },
  }).pipeThrough(new CompressionStream('deflate-raw'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  oversized.push(['a 1 GiB song', btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')]);
}
for (const [what, packed] of oversized) {
  const before = process.memoryUsage().rss;
  const started = Date.now();
  const result = await decode(packed);
  refusedInWords(result, `${what} (${packed.length} characters)`);
  const grew = (process.memoryUsage().rss - before) / 1048576;
  console.log(`-- ${what}: "${result.error?.message}" after ${Date.now() - started} ms, memory grew ${grew.toFixed(0)} MiB`);
  check(grew < 64, `${what}: decoding stops at the bound instead of inflating it all`, `${grew.toFixed(0)} MiB more`);
}

console.log(failed ? `${failed} failed` : 'ok');
process.exit(failed ? 1 : 0);

// The playground's FLAC encoder at the WAV file's own rate: files at rates a frame header names
// decode (flac -d) to the same WAV, byte for byte; a rate it cannot name and a file that is not a
// 16-bit stereo WAV are refused in words.
// usage: node flac-rates.mjs
// SPDX-License-Identifier: MIT
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { flacFromWav } from '../../src/playground/flac.mjs';
import { makeChecks, readArguments } from './web-test-kit.mjs';

readArguments('usage: node flac-rates.mjs', 0);
const checks = makeChecks();
const { check } = checks;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'flac-rates-'));

// A 16-bit stereo WAV of `frames` frames at `rate`: a chirp on the left, noise on the right, so
// that every predictor and the side channel get their turn.
function wav(rate, frames, { channels = 2, bits = 16 } = {}) {
  const bytes = Buffer.alloc(44 + frames * 4);
  bytes.write('RIFF', 0);
  bytes.writeUInt32LE(36 + frames * 4, 4);
  bytes.write('WAVEfmt ', 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(channels, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 4, 28);
  bytes.writeUInt16LE(4, 32);
  bytes.writeUInt16LE(bits, 34);
  bytes.write('data', 36);
  bytes.writeUInt32LE(frames * 4, 40);
  let seed = 7;
  for (let i = 0; i < frames; i++) {
    bytes.writeInt16LE(Math.round(12000 * Math.sin(i * i * 1e-5)), 44 + i * 4);
    seed = (seed * 1103515245 + 12345) >>> 0;
    bytes.writeInt16LE((seed >>> 16) - 32768, 46 + i * 4);
  }
  return bytes;
}

try {
  // Rates of the frame header's table, a block and a bit (the last block short).
  for (const rate of [44100, 48000, 22050, 8000, 192000]) {
    const input = wav(rate, 5000);
    const flac = flacFromWav(new Uint8Array(input));
    fs.writeFileSync(path.join(work, 'in.flac'), flac);
    const run = spawnSync('flac', ['-d', '-s', '-f', '-o', path.join(work, 'out.wav'), path.join(work, 'in.flac')], { encoding: 'utf8' });
    const back = run.status === 0 ? fs.readFileSync(path.join(work, 'out.wav')) : Buffer.alloc(0);
    check(back.equals(input), `a WAV at ${rate} Hz decodes from its FLAC file byte for byte`,
      `flac: ${run.error ? run.error.message : run.stderr.trim() || 'ok'}, ${back.length} of ${input.length} bytes`);
    // flac -t checks the samples against the file's MD5 signature, and warns when there is none.
    const tested = spawnSync('flac', ['-t', path.join(work, 'in.flac')], { encoding: 'utf8' });
    check(tested.status === 0 && !/WARNING|MD5|ERROR/i.test(tested.stderr.replace(/flac \d[^\n]*\n|Copyright[^\n]*\n/g, '')),
      `its FLAC file at ${rate} Hz passes flac -t, with its MD5 signature`, tested.stderr.trim().split('\n').slice(-2).join(' / '));
  }
  // A damaged sample fails that check: the signature is the samples', not merely present.
  const input = wav(44100, 5000);
  const flac = flacFromWav(new Uint8Array(input));
  const signatureAt = 26;  // 'fLaC', the block header and STREAMINFO's first 18 bytes
  flac[signatureAt] ^= 1;
  fs.writeFileSync(path.join(work, 'bad.flac'), flac);
  const bad = spawnSync('flac', ['-t', '-s', path.join(work, 'bad.flac')], { encoding: 'utf8' });
  check(bad.status !== 0 && /MD5/.test(bad.stderr), 'a file whose signature differs from its samples fails flac -t',
    bad.stderr.trim());
  const refusal = (bytes) => {
    try {
      flacFromWav(new Uint8Array(bytes));
      return 'accepted';
    } catch (error) {
      return error.message;
    }
  };
  for (const [what, bytes, words] of [
    ['a rate no frame header names (12345 Hz)', wav(12345, 100), /cannot name a rate of 12345 Hz/],
    ['a mono file', wav(44100, 100, { channels: 1 }), /16-bit stereo/],
    ['8-bit samples', wav(44100, 100, { bits: 8 }), /16-bit stereo/],
    ['a file that is no WAV', Buffer.from('fLaC and more bytes than a header has, well over forty-four of them'), /16-bit stereo/],
    ['a file cut in its header', wav(44100, 100).subarray(0, 30), /16-bit stereo/],
  ]) {
    const said = refusal(bytes);
    check(words.test(said), `${what} is refused in words`, said);
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
checks.conclude('flac rates test');

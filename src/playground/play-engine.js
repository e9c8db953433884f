// The playground's engine seen from JavaScript: songs checked, played, followed through edits and
// looped, buffer by buffer. Shared by the page's audio worker and the tests under node.
// SPDX-License-Identifier: MIT
'use strict';

// The page's ids for song versions, and the uses of a prepared state, as the engine numbers them.
const prepareUse = { jump: 0, follow: 1, loopStart: 2 };
const channelSlots = 30;
const bufferFrames = 1024;

// "line 12: ..." as the parser words a refusal: the line and the rest apart (line 0: the song).
function splitRefusal(message) {
  const match = /^line (\d+): (.*)$/.exec(message);
  return match ? { line: Number(match[1]), message: match[2] } : { line: 0, message };
}

class PlaygroundEngine {
  constructor(module) {
    this.m = module;
    this.songs = new Map();  // id -> text, for the versions the engine may still need
    this.playing = false;
    this.loop = null;        // { from, to }
    this.liveSong = -1;      // the version in the last buffer
    this.playingId = -1;     // the version played, or about to be after a play
    this.pending = null;     // { id, text }: a version waiting to take over
  }

  // Runs `fn` with the text in the module's memory; the engine copies what it keeps.
  withText(text, fn) {
    const size = this.m.lengthBytesUTF8(text) + 1;
    const pointer = this.m._malloc(size);
    this.m.stringToUTF8(text, pointer, size);
    try {
      return fn(pointer);
    } finally {
      this.m._free(pointer);
    }
  }

  // { error: { line, message } | null, warnings: [{ line, message }] }
  check(text) {
    const status = this.withText(text, (p) => this.m._pgCheck(p));
    // The renderer's words: warnings of a refused song too, and the hint its refusal line adds.
    const hint = this.m.UTF8ToString(this.withText(text, (p) => this.m._pgLint(p)));
    const warnings = [];
    for (let i = 0; i < this.m._pgWarningCount(); i++)
      warnings.push({ line: this.m._pgWarningLine(i), message: this.m.UTF8ToString(this.m._pgWarningText(i)) });
    return { error: status === 0 ? null : splitRefusal(this.m.UTF8ToString(this.m._pgError()) + hint), warnings,
      sampleBytes: this.m._pgSampleBytes(), demoPoolBytes: this.m._pgDemoPoolBytes() };
  }

  prepare(id, row, use) {
    const status = this.withText(this.songs.get(id), (p) => this.m._pgPrepare(p, id, row, use));
    return status === 0 ? null : splitRefusal(this.m.UTF8ToString(this.m._pgError()));
  }

  // Plays version `id` of the song (text) from `row`, at the next buffer once it is ready.
  play(id, text, row) {
    this.songs.set(id, text);
    const error = this.prepare(id, row, prepareUse.jump);
    if (!error) {
      this.playing = true;
      this.playingId = id;
      this.pending = null;
    }
    return error;
  }

  // A new version while playing: it takes over at a row boundary once ready. Stopped, it is only
  // kept for the next play. null, or the refusal (the old version plays on).
  edit(id, text) {
    this.songs.set(id, text);
    if (!this.playing) return null;
    const error = this.prepare(id, 0, prepareUse.follow);
    if (!error) this.pending = { id, text };
    return error;
  }

  stop() {
    this.m._pgStop();
    this.playing = false;
  }

  // Rows from .. to-1 played again and again; null ends the loop. A version waiting to take over
  // is prepared again for the new loop.
  setLoop(loop) {
    this.loop = loop;
    this.m._pgSetLoop(loop ? loop.from : -1, loop ? loop.to : -1);
    if (loop && this.playing) this.prepare(this.playingId, loop.from, prepareUse.loopStart);
    if (this.pending) this.prepare(this.pending.id, 0, prepareUse.follow);
  }

  setMuted(mask) {
    this.m._pgSetMuted(mask >>> 0);
  }

  // Mixes silently for at most `frames` frames: true once nothing is left to prepare.
  advance(frames) {
    return this.m._pgAdvance(frames) !== 0;
  }

  // The next buffer: device bytes (big-endian, a copy), the two channels as Web Audio floats
  // (copies) and what it played.
  render() {
    const m = this.m;
    m._pgRender();
    const infoWords = m._pgInfoWords();
    const info = new Int32Array(m.HEAP32.buffer, m._pgInfo(), infoWords + 2 * channelSlots).slice();
    const result = {
      bytes: m.HEAPU8.slice(m._pgDeviceBuffer(), m._pgDeviceBuffer() + bufferFrames * 4),
      left: m.HEAPF32.slice(m._pgLeft() >> 2, (m._pgLeft() >> 2) + bufferFrames),
      right: m.HEAPF32.slice(m._pgRight() >> 2, (m._pgRight() >> 2) + bufferFrames),
      song: info[0], row: info[1], played: info[2], takeoverFrame: info[3], takeoverRow: info[4],
      loopReturns: info[5], loopFrame: info[6], peak: info[7], clipped: info[8], loopReady: info[9] !== 0,
      trackPos: Array.from(info.subarray(infoWords, infoWords + channelSlots)),
      patternPos: Array.from(info.subarray(infoWords + channelSlots)),
    };
    if (result.song !== this.liveSong) {
      // Versions older than the one now playing are not needed again.
      for (const id of this.songs.keys()) if (id < result.song) this.songs.delete(id);
      this.liveSong = result.song;
      if (result.song >= 0) this.playingId = result.song;
      if (this.pending && this.pending.id <= result.song) this.pending = null;
      // A loop keeps going in the version that took over; its start is usually kept on the way.
      if (this.loop && result.song >= 0 && !result.loopReady) this.prepare(result.song, this.loop.from, prepareUse.loopStart);
    }
    return result;
  }

  // The renderer's WAV file of a song (its default length), or throws with the refusal.
  wav(text, onProgress) {
    const m = this.m;
    if (this.withText(text, (p) => m._pgWavStart(p)) !== 0) {
      const refusal = splitRefusal(m.UTF8ToString(m._pgError()));
      throw new Error(refusal.line ? `line ${refusal.line}: ${refusal.message}` : refusal.message);
    }
    const buffers = m._pgWavBuffers();
    const bytes = new Uint8Array(44 + buffers * bufferFrames * 4);
    bytes.set(m.HEAPU8.subarray(m._pgWavHeader(), m._pgWavHeader() + 44));
    for (let b = 0; b < buffers; b++) {
      m._pgWavNext();
      bytes.set(m.HEAPU8.subarray(m._pgDeviceBuffer(), m._pgDeviceBuffer() + bufferFrames * 4), 44 + b * bufferFrames * 4);
      if (onProgress && b % 256 === 0) onProgress(b / buffers);
    }
    return bytes;
  }

  // kusolvanta-render's WAV file of a song for the same choices: from, to (rows; to -1 for the
  // song's own end or the demo's length) and the tracks silenced (bits, as the mute mask). Throws
  // with the refusal, or with a choice that does not fit the song.
  wavSpan(text, { from, to, silenced }, onProgress) {
    const m = this.m;
    if (this.withText(text, (p) => m._pgWavSpan(p, from, to, silenced >>> 0)) !== 0) {
      const refusal = splitRefusal(m.UTF8ToString(m._pgError()));
      throw new Error(refusal.line ? `line ${refusal.line}: ${refusal.message}` : refusal.message);
    }
    const dataBytes = m._pgWavSpanBytes();
    const bufferBytes = bufferFrames * 4;
    const bytes = new Uint8Array(44 + dataBytes);
    bytes.set(m.HEAPU8.subarray(m._pgWavSpanHeader(), m._pgWavSpanHeader() + 44));
    for (let at = 0, b = 0; at < dataBytes; at += bufferBytes, b++) {
      m._pgWavNext();
      const take = Math.min(bufferBytes, dataBytes - at);
      bytes.set(m.HEAPU8.subarray(m._pgDeviceBuffer(), m._pgDeviceBuffer() + take), 44 + at);
      if (onProgress && b % 256 === 0) onProgress(at / dataBytes);
    }
    return bytes;
  }
}

if (typeof module !== 'undefined') module.exports = { PlaygroundEngine, prepareUse, bufferFrames };

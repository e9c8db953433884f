// The playground's engine seen from JavaScript: songs checked, played, followed through edits and
// looped, buffer by buffer. Shared by the page's audio worker and the tests under node.
// SPDX-License-Identifier: MIT
'use strict';

const keptVersions = 64;  // the page's ids of versions remembered

// "line 12: ..." as the parser words a refusal: the line and the rest apart (line 0: the song).
function splitRefusal(message) {
  const match = /^line (\d+): (.*)$/.exec(message);
  return match ? { line: Number(match[1]), message: match[2] } : { line: 0, message };
}

class PlaygroundEngine {
  constructor(module) {
    this.m = module;
    // The device's buffer and frame, and the WAV header's size, as the engine has them.
    this.bufferFrames = module._pgBufferFrames();
    this.bufferBytes = this.bufferFrames * module._pgFrameBytes();
    this.wavHeaderBytes = module._pgWavHeaderBytes();
    this.versions = new Map();  // the page's id -> { text, number, error, warnings }, for the versions sent
    this.ids = new Map();       // the engine's number of a version -> the page's id
    this.newest = 0;            // the engine's number of the newest version it accepted
    this.playing = false;
    this.loop = null;           // { from, to }
  }

  // Runs `fn` with the text in the module's memory; the engine copies what it keeps.
  withText(text, fn) {
    const size = this.m.lengthBytesUTF8(text) + 1;
    const pointer = this.m._malloc(size);
    if (!pointer) throw new Error('the engine has no memory left for the song');
    this.m.stringToUTF8(text, pointer, size);
    try {
      return fn(pointer);
    } finally {
      this.m._free(pointer);
    }
  }

  // Version `id` of the song, parsed once: { number (0: refused), error, warnings }. A version the
  // engine accepts is the newest: it takes over what plays as soon as its state is exact.
  submit(id, text) {
    const known = this.versions.get(id);
    if (known && known.text === text && (known.number === 0 || known.number === this.newest)) return known;
    const m = this.m;
    const number = this.withText(text, (p) => m._pgSubmit(p));
    const warnings = [];
    for (let i = 0; i < m._pgWarningCount(); i++)
      warnings.push({ line: m._pgWarningLine(i), message: m.UTF8ToString(m._pgWarningText(i)) });
    // The renderer's words: a refused song's warnings too, and the hint its refusal line adds.
    const version = { text, number, error: number ? null : splitRefusal(m.UTF8ToString(m._pgError())), warnings,
      sampleBytes: m._pgSampleBytes(), played: number ? m._pgPlayed() : 0 };
    this.versions.set(id, version);
    if (number) {
      this.ids.set(number, id);
      this.newest = number;
    }
    // Only the newest versions can still be heard or asked about (a slow preparation may see a few
    // dozen typed while the one heard plays on).
    for (const key of this.versions.keys()) if (this.versions.size > keptVersions) this.versions.delete(key);
    for (const key of this.ids.keys()) if (this.ids.size > keptVersions) this.ids.delete(key);
    return version;
  }

  // { error: { line, message } | null, warnings: [{ line, message }], sampleBytes, played, demoPoolBytes }:
  // the sample memory the song takes, and the demo page's pool (a song that needs more plays here only).
  check(text, id = -1) {
    const { error, warnings, sampleBytes, played } = this.submit(id, text);
    return { error, warnings, sampleBytes, played, demoPoolBytes: this.m._pgDemoPoolBytes() };
  }

  // Plays version `id` of the song (text) from `row`, once its state there is ready. null, or the
  // refusal.
  play(id, text, row) {
    const version = this.submit(id, text);
    if (version.error) return version.error;
    if (this.m._pgJump(version.number, row) !== 0) return splitRefusal(this.m.UTF8ToString(this.m._pgError()));
    this.playing = true;
    return null;
  }

  // A new version: it takes over as soon as its state is exact, keeping a pending jump's row.
  // null, or the refusal (what plays goes on).
  edit(id, text) {
    return this.submit(id, text).error;
  }

  // The row at which byte `at` of version `id` (its `text`) is first heard; the line from byte
  // `lineFrom` to `lineTo` holds it. { row } or { reason }.
  rowAt(id, text, at, lineFrom, lineTo) {
    const version = this.submit(id, text);
    if (version.error) return { reason: 'the song as it stands is refused' };
    const row = this.m._pgRowAt(version.number, at, lineFrom, lineTo);
    return row >= 0 ? { row } : { reason: this.m.UTF8ToString(this.m._pgRowReason()) };
  }

  stop() {
    this.m._pgCancel();
    this.playing = false;
  }

  // Rows from .. to-1 played again and again; null ends the loop.
  setLoop(loop) {
    this.loop = loop;
    this.m._pgSetLoop(loop ? loop.from : -1, loop ? loop.to : -1);
  }

  setMuted(mask) {
    this.m._pgSetMuted(mask >>> 0);
  }

  // Mixes silently for at most `frames` frames: true once what was asked for (a jump, a version)
  // is in place.
  advance(frames) {
    return this.m._pgWork(frames) === 0;
  }

  // How far the preparation of a jump or a version has come: { done, total } in frames.
  progress() {
    return { done: this.m._pgProgress(0), total: this.m._pgProgress(1) };
  }

  // The session's own work (kept states ahead of and behind the playhead, the song's end), at most
  // `frames` frames: true while some is left.
  background(frames) {
    return this.m._pgBackground(frames) !== 0;
  }

  // What the engine reports of a buffer, each field by the name it has there: a number, or an
  // array for a table.
  readInfo() {
    const m = this.m;
    if (!this.infoFields) {
      this.infoFields = [];
      for (let i = 0; i < m._pgInfoFieldCount(); i++)
        this.infoFields.push({ name: m.UTF8ToString(m._pgInfoFieldName(i)), word: m._pgInfoFieldOffset(i) >> 2, words: m._pgInfoFieldWords(i) });
    }
    const base = m._pgInfo() >> 2;
    const info = {};
    for (const { name, word, words } of this.infoFields) {
      const at = base + word;
      info[name] = words === 1 ? m.HEAP32[at] : Array.from(m.HEAP32.subarray(at, at + words));
    }
    return info;
  }

  // Frames of a row at tempo `bpm`, by the parser's rule: 0 when no row plays at that tempo.
  rowFrames(bpm) {
    return this.m._pgRowFrames(bpm);
  }

  // The next buffer: device bytes (big-endian, a copy), the two channels as Web Audio floats
  // (copies) and what it played; `song` is the page's id of the version heard (-1 none).
  render() {
    const { m, bufferFrames } = this;
    m._pgRender();
    const result = {
      bytes: m.HEAPU8.slice(m._pgDeviceBuffer(), m._pgDeviceBuffer() + this.bufferBytes),
      left: m.HEAPF32.slice(m._pgLeft() >> 2, (m._pgLeft() >> 2) + bufferFrames),
      right: m.HEAPF32.slice(m._pgRight() >> 2, (m._pgRight() >> 2) + bufferFrames),
      ...this.readInfo(),
    };
    result.song = this.ids.get(result.song) ?? -1;
    result.pendingVersion = this.ids.get(result.pendingVersion) ?? -1;
    return result;
  }

  // The renderer's WAV file of a song (its default length), or throws with the refusal.
  // `sampleBytes`: the song's sample memory if known (a check's), so the engine's memory does not
  // grow to twice it on the way; 0 when not.
  wav(text, onProgress, sampleBytes = 0) {
    const { m, bufferBytes, wavHeaderBytes } = this;
    if (this.withText(text, (p) => m._pgWavStart(p, sampleBytes)) !== 0) {
      const refusal = splitRefusal(m.UTF8ToString(m._pgError()));
      throw new Error(refusal.line ? `line ${refusal.line}: ${refusal.message}` : refusal.message);
    }
    const buffers = m._pgWavBuffers();
    const bytes = new Uint8Array(wavHeaderBytes + buffers * bufferBytes);
    bytes.set(m.HEAPU8.subarray(m._pgWavHeader(), m._pgWavHeader() + wavHeaderBytes));
    for (let b = 0; b < buffers; b++) {
      m._pgWavNext();
      bytes.set(m.HEAPU8.subarray(m._pgDeviceBuffer(), m._pgDeviceBuffer() + bufferBytes), wavHeaderBytes + b * bufferBytes);
      if (onProgress && b % 256 === 0) onProgress(b / buffers);
    }
    return bytes;
  }

  // kusolvanta-render's WAV file of a song for the same choices: from, to (rows; to -1 for the
  // song's own end or the demo's length) and the tracks silenced (bits, as the mute mask). Throws
  // with the refusal, or with a choice that does not fit the song. `sampleBytes` as wav's.
  wavSpan(text, { from, to, silenced }, onProgress, sampleBytes = 0) {
    const { m, bufferBytes, wavHeaderBytes } = this;
    if (this.withText(text, (p) => m._pgWavSpan(p, from, to, silenced >>> 0, sampleBytes)) !== 0) {
      const refusal = splitRefusal(m.UTF8ToString(m._pgError()));
      throw new Error(refusal.line ? `line ${refusal.line}: ${refusal.message}` : refusal.message);
    }
    const dataBytes = m._pgWavSpanBytes();
    const bytes = new Uint8Array(wavHeaderBytes + dataBytes);
    bytes.set(m.HEAPU8.subarray(m._pgWavSpanHeader(), m._pgWavSpanHeader() + wavHeaderBytes));
    for (let at = 0, b = 0; at < dataBytes; at += bufferBytes, b++) {
      m._pgWavNext();
      const take = Math.min(bufferBytes, dataBytes - at);
      bytes.set(m.HEAPU8.subarray(m._pgDeviceBuffer(), m._pgDeviceBuffer() + take), wavHeaderBytes + at);
      if (onProgress && b % 256 === 0) onProgress(at / dataBytes);
    }
    return bytes;
  }
}

if (typeof module !== 'undefined') module.exports = { PlaygroundEngine };

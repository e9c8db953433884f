// The playground's FLAC files: the renderer's WAV samples, losslessly compressed, so that the
// file decodes to that WAV exactly. Blocks of 4096 frames, each channel (or left and the side
// channel, whichever is smaller) with the best fixed predictor and Rice-coded residuals.
// SPDX-License-Identifier: MIT

const blockFrames = 4096;
// The sample rates a frame header names by a code of its own; the stream's rate must be one of
// them, so that every frame says it and a decoder may start at any frame.
const rateCodes = new Map([[88200, 0b0001], [176400, 0b0010], [192000, 0b0011], [8000, 0b0100], [16000, 0b0101],
  [22050, 0b0110], [24000, 0b0111], [32000, 0b1000], [44100, 0b1001], [48000, 0b1010], [96000, 0b1011]]);

class BitWriter {
  constructor(capacity) {
    this.bytes = new Uint8Array(capacity);
    this.length = 0;  // whole bytes written
    this.acc = 0;     // bits waiting, at most 31
    this.count = 0;
  }

  grow(need) {
    if (this.length + need <= this.bytes.length) return;
    const bigger = new Uint8Array(Math.max(this.bytes.length * 2, this.length + need));
    bigger.set(this.bytes.subarray(0, this.length));
    this.bytes = bigger;
  }

  // `bits` (up to 24) low bits of `value`, most significant first. The caller makes room (grow).
  write(value, bits) {
    this.acc = ((this.acc << bits) | (value & ((1 << bits) - 1))) >>> 0;
    this.count += bits;
    while (this.count >= 8) {
      this.count -= 8;
      this.bytes[this.length++] = (this.acc >>> this.count) & 0xff;
    }
    this.acc &= (1 << this.count) - 1;
  }

  writeLong(value, bits) {  // up to 48 bits, value >= 0
    if (bits > 24) {
      this.write(Math.floor(value / 2 ** (bits - 24)), 24);
      this.write(value % 2 ** (bits - 24), bits - 24);
    } else {
      this.write(value, bits);
    }
  }

  // `zeros` zero bits then a one.
  unary(zeros) {
    this.grow(zeros / 8 + 8);
    while (zeros >= 24) {
      this.write(0, 24);
      zeros -= 24;
    }
    this.write(1, zeros + 1);
  }

  align() {
    if (this.count) this.write(0, 8 - this.count);
  }
}

const crc8Table = new Uint8Array(256);
const crc16Table = new Uint16Array(256);
for (let i = 0; i < 256; i++) {
  let c8 = i;
  let c16 = i << 8;
  for (let b = 0; b < 8; b++) {
    c8 = c8 & 0x80 ? ((c8 << 1) ^ 0x07) & 0xff : (c8 << 1) & 0xff;
    c16 = c16 & 0x8000 ? ((c16 << 1) ^ 0x8005) & 0xffff : (c16 << 1) & 0xffff;
  }
  crc8Table[i] = c8;
  crc16Table[i] = c16;
}
const crc8 = (bytes, from, to) => { let c = 0; for (let i = from; i < to; i++) c = crc8Table[c ^ bytes[i]]; return c; };
const crc16 = (bytes, from, to) => {
  let c = 0;
  for (let i = from; i < to; i++) c = ((c << 8) & 0xffff) ^ crc16Table[(c >> 8) ^ bytes[i]];
  return c;
};

// Residuals of the fixed predictor of `order` (0 to 4) over `x`, from sample `order` on.
function residuals(x, order) {
  const n = x.length;
  const r = new Int32Array(n - order);
  for (let i = order; i < n; i++) {
    let p = 0;
    if (order === 1) p = x[i - 1];
    else if (order === 2) p = 2 * x[i - 1] - x[i - 2];
    else if (order === 3) p = 3 * x[i - 1] - 3 * x[i - 2] + x[i - 3];
    else if (order === 4) p = 4 * x[i - 1] - 6 * x[i - 2] + 4 * x[i - 3] - x[i - 4];
    r[i - order] = x[i] - p;
  }
  return r;
}

// The best Rice parameter for residuals (one partition) and the bits they then take: tried
// exactly around the one their mean suggests.
function riceCost(r) {
  let sum = 0;
  for (const v of r) sum += v >= 0 ? 2 * v : -2 * v - 1;
  const mean = r.length ? sum / r.length : 0;
  const guess = mean > 1 ? Math.min(14, Math.floor(Math.log2(mean))) : 0;
  let best = { k: 0, bits: Infinity };
  for (let k = Math.max(0, guess - 1); k <= Math.min(14, guess + 1); k++) {
    // Each value takes k + 1 bits plus its quotient in unary.
    let bits = r.length * (k + 1);
    for (const v of r) bits += (v >= 0 ? 2 * v : -2 * v - 1) >>> k;  // residuals stay below 2^24
    if (bits < best.bits) best = { k, bits };
  }
  return best;
}

// The smallest subframe of `x` at `bps` bits: { order, k, bits } (order -1: verbatim).
function planSubframe(x, bps) {
  let best = { order: -1, bits: x.length * bps };
  for (let order = 0; order <= 4 && order < x.length; order++) {
    const r = residuals(x, order);
    const { k, bits } = riceCost(r);
    const total = order * bps + 2 + 4 + 4 + bits;
    if (total < best.bits) best = { order, k, bits: total, r };
  }
  return best;
}

function writeSubframe(w, x, bps, plan) {
  w.write(0, 1);
  if (plan.order < 0) {
    w.write(1, 6);  // verbatim
    w.write(0, 1);
    for (const v of x) w.write(v, bps);
    return;
  }
  w.write(8 | plan.order, 6);  // fixed, this order
  w.write(0, 1);
  for (let i = 0; i < plan.order; i++) w.write(x[i], bps);
  w.write(0, 2);        // Rice parameters of 4 bits
  w.write(0, 4);        // one partition
  w.write(plan.k, 4);
  for (const v of plan.r) {
    const u = v >= 0 ? 2 * v : -2 * v - 1;
    w.unary(u >>> plan.k);
    if (plan.k) w.write(u & ((1 << plan.k) - 1), plan.k);
  }
}

// The frame number as FLAC writes it (UTF-8's scheme, for numbers up to 2^31).
function writeFrameNumber(w, n) {
  if (n < 0x80) return w.write(n, 8);
  const bytes = [];
  let lead = 0xc0;
  let room = 0x20;  // values a leading byte of this length holds
  while (true) {
    bytes.unshift(0x80 | (n & 0x3f));
    n = Math.floor(n / 64);
    if (n < room) break;
    lead = 0x80 | (lead >> 1);
    room >>= 1;
  }
  w.write(lead | n, 8);
  for (const b of bytes) w.write(b, 8);
}

// The MD5 digest of `bytes` (RFC 1321): FLAC's signature of the decoded samples.
const md5Shifts = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
const md5Sines = Uint32Array.from({ length: 64 }, (_, i) => Math.floor(Math.abs(Math.sin(i + 1)) * 2 ** 32));
export function md5(bytes) {
  const padded = new Uint8Array(((bytes.length + 8) >> 6 << 6) + 64);
  padded.set(bytes);
  padded[bytes.length] = 0x80;
  const tail = new DataView(padded.buffer, padded.length - 8);
  tail.setUint32(0, (bytes.length * 8) >>> 0, true);
  tail.setUint32(4, Math.floor(bytes.length / 2 ** 29), true);
  const words = new DataView(padded.buffer);
  let a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
  const m = new Uint32Array(16);
  for (let block = 0; block < padded.length; block += 64) {
    for (let i = 0; i < 16; i++) m[i] = words.getUint32(block + i * 4, true);
    let a = a0, b = b0, c = c0, d = d0;
    for (let i = 0; i < 64; i++) {
      let f, g;
      if (i < 16) { f = (b & c) | (~b & d); g = i; }
      else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) & 15; }
      else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) & 15; }
      else { f = c ^ (b | ~d); g = (7 * i) & 15; }
      const sum = (a + f + md5Sines[i] + m[g]) >>> 0;
      const shift = md5Shifts[(i >> 4) * 4 + (i & 3)];
      a = d;
      d = c;
      c = b;
      b = (b + ((sum << shift) | (sum >>> (32 - shift)))) >>> 0;
    }
    a0 = (a0 + a) >>> 0;
    b0 = (b0 + b) >>> 0;
    c0 = (c0 + c) >>> 0;
    d0 = (d0 + d) >>> 0;
  }
  const digest = new Uint8Array(16);
  const out = new DataView(digest.buffer);
  [a0, b0, c0, d0].forEach((word, i) => out.setUint32(i * 4, word, true));
  return digest;
}

// The WAV file's rate and where its samples begin, from its header: 16-bit stereo PCM, the format
// chunk then the data, as the renderer writes it. Throws for anything else, and for a rate no frame
// header can name.
function readWavHeader(view) {
  const text = (at) => (at + 4 <= view.byteLength ? String.fromCharCode(...new Uint8Array(view.buffer, view.byteOffset + at, 4)) : '');
  const formatBytes = view.byteLength >= 20 ? view.getUint32(16, true) : 0;
  const dataAt = 20 + formatBytes + 8;
  if (text(0) !== 'RIFF' || text(8) !== 'WAVE' || text(12) !== 'fmt ' || formatBytes < 16 || text(dataAt - 8) !== 'data' ||
      view.getUint16(20, true) !== 1 || view.getUint16(22, true) !== 2 || view.getUint16(34, true) !== 16)
    throw new Error('the FLAC encoder takes the renderer\'s WAV files only (16-bit stereo PCM)');
  const rate = view.getUint32(24, true);
  if (!rateCodes.has(rate)) throw new Error(`the FLAC encoder cannot name a rate of ${rate} Hz in its frames`);
  return { sampleRate: rate, dataAt };
}

// A FLAC file of a WAV file's bytes (16-bit stereo, as the renderer writes it), at the WAV file's
// rate.
export function flacFromWav(wav) {
  const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  const { sampleRate, dataAt } = readWavHeader(view);
  const frames = Math.floor((wav.length - dataAt) / 4);
  const w = new BitWriter(wav.length + 1024);
  for (const c of 'fLaC') w.write(c.charCodeAt(0), 8);
  // STREAMINFO, the last metadata block.
  w.write(0x80, 8);
  w.write(34, 24);
  w.write(blockFrames, 16);
  w.write(blockFrames, 16);
  w.write(0, 24);  // frame sizes unknown
  w.write(0, 24);
  w.write(sampleRate, 20);
  w.write(1, 3);   // two channels
  w.write(15, 5);  // 16 bits
  w.writeLong(frames, 36);
  // The MD5 of the samples as FLAC signs them (interleaved, little-endian): the WAV data's bytes.
  for (const byte of md5(wav.subarray(dataAt, dataAt + frames * 4))) w.write(byte, 8);
  const left = new Int32Array(blockFrames);
  const right = new Int32Array(blockFrames);
  for (let start = 0, number = 0; start < frames; start += blockFrames, number++) {
    const n = Math.min(blockFrames, frames - start);
    const l = left.subarray(0, n);
    const r = right.subarray(0, n);
    for (let i = 0; i < n; i++) {
      l[i] = view.getInt16(dataAt + (start + i) * 4, true);
      r[i] = view.getInt16(dataAt + 2 + (start + i) * 4, true);
    }
    const side = new Int32Array(n);
    for (let i = 0; i < n; i++) side[i] = l[i] - r[i];
    const plans = { left: planSubframe(l, 16), right: planSubframe(r, 16), side: planSubframe(side, 17) };
    const leftSide = plans.left.bits + plans.side.bits < plans.left.bits + plans.right.bits;
    w.grow(n * 16 + 64);  // verbatim at most, and the header
    const frameStart = w.length;
    w.write(0xfff8 >> 2, 14);  // sync
    w.write(0, 2);             // reserved, fixed block size
    w.write(n === blockFrames ? 0b1100 : 0b0111, 4);
    w.write(rateCodes.get(sampleRate), 4);
    w.write(leftSide ? 0b1000 : 0b0001, 4);
    w.write(0b100, 3);         // 16 bits
    w.write(0, 1);
    writeFrameNumber(w, number);
    if (n !== blockFrames) w.write(n - 1, 16);
    w.write(crc8(w.bytes, frameStart, w.length), 8);
    writeSubframe(w, l, 16, plans.left);
    if (leftSide) writeSubframe(w, side, 17, plans.side);
    else writeSubframe(w, r, 16, plans.right);
    w.align();
    w.write(crc16(w.bytes, frameStart, w.length), 16);
  }
  return w.bytes.slice(0, w.length);
}

// The playground's reading of a song text: where its rows, patterns and track entries stand, which
// row a place in the text is first heard at, its highlighting, and its packing into a link.
// SPDX-License-Identifier: MIT
//
// The text is cut as the synthesizer's parser cuts it (blanks and carriage returns removed first,
// empty lines not counted, at most 1000 lines, a later line replacing an earlier one), but here
// every field keeps where it stands in the text as typed, so that the editor can mark it. The
// parser in the engine stays the judge of whether a song plays; this map only points.

const maxLines = 1000;
const argumentCommands = new Set(['vol', 'sld']);

// atoi: white space other than blanks, a sign, digits up to the first other character.
function readNumber(text) {
  const match = /^[\t\n\v\f]*([+-]?)(\d*)/.exec(text);
  const value = match[2] ? Number(match[2]) : 0;
  return match[1] === '-' ? -value : value;
}

// The fields of `text` between separators, as strtok yields them (no empty ones), each with the
// range it covers in `text`.
function splitFields(text, separator, from) {
  const fields = [];
  let at = from;
  while (at < text.length) {
    if (text[at] === separator) {
      at++;
      continue;
    }
    let end = text.indexOf(separator, at);
    if (end < 0) end = text.length;
    fields.push({ text: text.slice(at, end), start: at, end });
    at = end;
  }
  return fields;
}

// The song's lines, patterns and tracks with document offsets. `patterns` and `tracks` map a
// number to its last definition: { line, rows: [{ from, to, slot }], slotRow } for a pattern,
// { line, entries: [{ from, to, pattern, loop }] } for a track. `played` is the number of the
// first track that does not play.
export function readSong(text) {
  const patterns = new Map();
  const tracks = new Map();
  let counted = 0;
  let lineStart = 0;
  const lines = text.split('\n');
  for (let i = 0; i < lines.length && counted < maxLines; lineStart += lines[i].length + 1, i++) {
    const raw = lines[i];
    const keep = [];  // offsets in the document of the characters the parser keeps
    let stripped = '';
    for (let c = 0; c < raw.length; c++) {
      if (raw[c] === ' ' || raw[c] === '\r') continue;
      keep.push(lineStart + c);
      stripped += raw[c];
    }
    if (!stripped) continue;
    counted++;
    if (stripped[0] === '#') continue;
    const [head] = splitFields(stripped, ':', 0);
    if (!head) continue;
    const place = (field) => ({ from: keep[field.start], to: keep[field.end - 1] + 1 });
    const fields = splitFields(stripped, ',', Math.min(head.end + 1, stripped.length));
    const n = readNumber(head.text.slice(1));
    if (head.text[0] === 'p') {
      const rows = [];
      const slotRow = [];
      for (let k = 0; k < fields.length; k++) {
        const row = { ...place(fields[k]), slot: slotRow.length };
        slotRow.push(rows.length);
        if (argumentCommands.has(fields[k].text) && k + 1 < fields.length) {
          row.to = place(fields[++k]).to;
          slotRow.push(rows.length);
        }
        rows.push(row);
      }
      patterns.set(n, { line: i + 1, rows, slotRow });
    } else if (head.text[0] === 't') {
      const entries = fields.map((field) => ({
        ...place(field),
        loop: field.text === 'loop',
        pattern: field.text === 'loop' ? -1 : readNumber(field.text.slice(1)),
      }));
      tracks.set(n, { line: i + 1, entries });
    }
  }
  let played = 1;
  while (played < 30 && tracks.has(played) && tracks.get(played).entries.length > 0) played++;
  return { patterns, tracks, played };
}

// The rows each played track reaches its entries at, on its first pass: [{ track, entry, row }].
function entryRows(song) {
  const result = [];
  for (let t = 1; t < song.played; t++) {
    let row = 0;
    const entries = song.tracks.get(t).entries;
    for (let e = 0; e < entries.length; e++) {
      result.push({ track: t, entry: e, row });
      if (entries[e].loop) break;
      const pattern = song.patterns.get(entries[e].pattern);
      if (!pattern) break;  // the parser refuses such a song
      row += pattern.rows.length;
    }
  }
  return result;
}

const inside = (range, pos) => pos >= range.from && pos <= range.to;

// The song row at which the text at `pos` is first heard: a track entry, or a row of a pattern
// that a played track reaches. { row } or { reason }.
export function rowAtPosition(song, pos, lineNumber) {
  const starts = entryRows(song);
  for (const [t, track] of song.tracks) {
    if (track.line !== lineNumber) continue;
    if (t >= song.played) return { reason: `track ${t} is not played` };
    const e = track.entries.findIndex((entry) => inside(entry, pos));
    const start = starts.find((s) => s.track === t && s.entry === (e < 0 ? 0 : e));
    return start ? { row: start.row } : { reason: `entry ${e + 1} of track ${t} is never reached` };
  }
  for (const [p, pattern] of song.patterns) {
    if (pattern.line !== lineNumber) continue;
    let r = pattern.rows.findIndex((row) => inside(row, pos));
    if (r < 0) r = 0;
    let best = -1;
    for (const s of starts) {
      const entry = song.tracks.get(s.track).entries[s.entry];
      if (!entry.loop && entry.pattern === p && (best < 0 || s.row + r < best)) best = s.row + r;
    }
    return best >= 0 ? { row: best } : { reason: `pattern ${p} is not played by any track` };
  }
  return { reason: 'the cursor is not on a pattern or track line' };
}

// The ranges of the text being heard: for every played track, its entry in the track line and the
// row of its pattern. `trackPos` and `patternPos` are the engine's, by track number.
export function heardRanges(song, trackPos, patternPos) {
  const ranges = [];
  for (let t = 1; t < song.played; t++) {
    const entry = song.tracks.get(t).entries[trackPos[t]];
    if (!entry || entry.loop) continue;
    ranges.push({ from: entry.from, to: entry.to });
    const pattern = song.patterns.get(entry.pattern);
    const row = pattern && pattern.rows[pattern.slotRow[patternPos[t]]];
    if (row) ranges.push({ from: row.from, to: row.to });
  }
  return ranges;
}

// The highlighting of the song format, as a stream tokenizer: heads, notes, commands (and wave
// names), numbers, pattern references and comments.
const noteName = /^([cdfga][1-6]|[CDFGA][1-6]|[eb][1-6])$/;
const commands = new Set(['echo1', 'echo0', 'stop', 'vol', 'sld', 'loop', 'kantti', 'sini', 'saha', 'kohina']);
export const songHighlighting = {
  name: 'kusolvanta-song',
  startState: () => ({ inBody: false }),
  token(stream, state) {
    if (stream.sol()) {
      state.inBody = false;
      stream.eatSpace();
      if (stream.peek() === '#') {
        stream.skipToEnd();
        return 'comment';
      }
    }
    if (stream.eatSpace()) return null;
    if (!state.inBody) {
      if (stream.eat(':')) {
        state.inBody = true;
        return 'punctuation';
      }
      stream.eatWhile(/[^:]/);
      return /^(bpm|[ipt][\t ]*\d+)\s*$/.test(stream.current()) ? 'heading' : 'invalid';
    }
    if (stream.eat(',')) return 'punctuation';
    stream.eatWhile(/[^,\s]/);
    const word = stream.current();
    if (noteName.test(word)) return 'atom';
    if (commands.has(word)) return 'keyword';
    if (/^[+-]?\d+$/.test(word)) return 'number';
    if (/^[^\d+-]\d+$/.test(word)) return 'labelName';
    return null;
  },
};

// The largest song text the page takes from anywhere (a link, a file, a paste, the storage), as
// the tools do: no song comes near, and a bound keeps a hostile link from filling the memory.
export const maxSongBytes = 1 << 20;
// A packed song is deflated, so a link of a text within the bound is shorter than the text could
// be; a longer fragment is refused before anything is decoded.
const maxPackedChars = Math.ceil((maxSongBytes + 4096) * 4 / 3);

const tooLarge = 'the song is larger than 1 MiB, which no song comes near';

// Why `text` cannot be a song (one sentence), or null when it can.
export function songTextProblem(text) {
  if (text.length > maxSongBytes || (text.length > maxSongBytes / 3 && new TextEncoder().encode(text).length > maxSongBytes))
    return tooLarge;
  if (text.includes('\0')) return 'the text holds a NUL character, which no song has';
  return null;
}

// A song in a link's fragment: the text as UTF-8, deflated (raw) by the browser's
// CompressionStream, in base64url without padding.
export async function packSong(text) {
  const stream = new Blob([new TextEncoder().encode(text)]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// The text packed by packSong; throws an Error whose message a person can read for anything else:
// a fragment of other characters, cut or damaged, or a song over the bound (found while it is
// inflated: inflating stops as soon as the bound is passed). Padding ('=') is accepted.
export async function unpackSong(packed) {
  if (packed.length > maxPackedChars) throw new Error(`the link is too long: ${tooLarge}`);
  const unpadded = packed.replace(/={1,2}$/, '');
  if (!/^[A-Za-z0-9_-]*$/.test(unpadded)) throw new Error('the link holds characters that no packed song has');
  let binary;
  try {
    binary = atob(unpadded.replace(/-/g, '+').replace(/_/g, '/'));
  } catch {
    throw new Error('the link is cut short');
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  // Fed in small pieces, each only when the text so far has been read: a browser inflates a whole
  // piece at once, and deflate packs up to about 1000 to 1, so no piece can give much more than
  // the bound before the reading below stops.
  const inflater = new DecompressionStream('deflate-raw');
  const writer = inflater.writable.getWriter();
  const reader = inflater.readable.getReader();
  let stopped = false;
  (async () => {
    for (let at = 0; at < bytes.length && !stopped; at += 1024) {
      await writer.ready;
      if (!stopped) writer.write(bytes.subarray(at, at + 1024)).catch(() => {});
    }
    if (!stopped) writer.close().catch(() => {});
  })().catch(() => {});
  const parts = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.length;
      if (size > maxSongBytes) throw new RangeError(tooLarge);
      parts.push(value);
    }
  } catch (error) {
    stopped = true;
    reader.cancel().catch(() => {});
    writer.abort().catch(() => {});
    if (error instanceof RangeError) throw new Error(`the link's song is too large: ${tooLarge}`);
    throw new Error('the link is damaged: its song cannot be unpacked');
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(whole);
  } catch {
    throw new Error('the link is damaged: its song cannot be unpacked');
  }
  if (text.includes('\0')) throw new Error('the link is damaged: its song holds a NUL character');
  return text;
}

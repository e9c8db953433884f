// The editors' text engine (words.cpp, in the picture's module): what each field of a song line or
// a scene line is, as the engine's parsers read it, in the editor's terms (columns in UTF-16 units,
// kinds by name).
// SPDX-License-Identifier: MIT

// The UTF-16 column of each byte of `text` read as UTF-8, one past the end included: where the
// engine's places (bytes) stand in the editor. null for ASCII, whose columns are its bytes.
export function byteColumns(text) {
  if (!/[^\x00-\x7f]/.test(text)) return null;
  const column = new Int32Array(new TextEncoder().encode(text).length + 1);
  let b = 0;
  for (let c = 0; c < text.length; c++) {
    const code = text.codePointAt(c);
    const size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    for (let k = 0; k < size; k++) column[b + k] = c;
    b += size;
    if (code >= 0x10000) c++;
  }
  column[b] = text.length;
  return column;
}

// The calls below over an instantiated engine `m`.
export function wordsOf(m) {
  const names = (table) => {
    const list = [];
    for (let i = 0, name; (name = m._twKindName(table, i)); i++) list.push(m.UTF8ToString(name));
    return list;
  };
  const lineKinds = names(0), songKinds = names(1), sceneKinds = names(2);
  const wordInts = m._twWordInts();
  const encoder = new TextEncoder();

  // Writes `text` into the engine; its bytes' columns when they differ from the bytes (null: ASCII).
  // null when the line is longer than the engine describes.
  const write = (text) => {
    const ascii = !/[^\x00-\x7f]/.test(text);
    const bytes = ascii ? null : encoder.encode(text);
    const length = ascii ? text.length : bytes.length;
    const at = m._twLine(length);
    if (!at) return null;
    if (ascii) for (let i = 0; i < length; i++) m.HEAPU8[at + i] = text.charCodeAt(i);
    else m.HEAPU8.set(bytes, at);
    return { length, column: ascii ? null : byteColumns(text) };
  };
  const read = (count, column, kinds) => {
    const heap = m.HEAP32;
    const words = [];
    for (let i = 0, w = m._twWords() >> 2; i < count; i++, w += wordInts) {
      words.push({ kind: kinds[heap[w]], from: column ? column[heap[w + 1]] : heap[w + 1], to: column ? column[heap[w + 2]] : heap[w + 2],
        index: heap[w + 3], value: heap[w + 4], whole: (heap[w + 5] & 1) !== 0, fits: (heap[w + 5] & 2) !== 0 });
    }
    return words;
  };
  return {
    // A song line: { kind, words }, `linesBefore` the lines above it that are not blank; kind
    // 'long' and no words for a line longer than the engine describes.
    songLine(text, linesBefore = 0) {
      const written = write(text);
      if (!written) return { kind: 'long', words: [] };
      const { length, column } = written;
      const count = m._twSongLine(length, linesBefore);
      return { kind: lineKinds[m._twLineKind()], words: read(count, column, songKinds) };
    },
    // A scene line: { words, refusal (the parser's words, null when it takes the line) }.
    sceneLine(text) {
      const written = write(text);
      if (!written) return { words: [], refusal: null };  // longer than any scene line the parser takes
      const { length, column } = written;
      const count = m._twSceneLine(length);
      const refusal = m._twLineKind() ? null : m.UTF8ToString(m._twSceneRefusal()).replace(/^line \d+, column \d+: /, '');
      return { words: read(count, column, sceneKinds), refusal };
    },
  };
}

// The word of `words` at `column` (a word's end counts, as a cursor just after it stands in it), or null.
export function wordAt(words, column) {
  let found = null;
  for (const w of words) if (w.kind !== 'separator' && column >= w.from && column <= w.to && w.to > w.from) found = found || w;
  return found;
}

// A stream tokenizer (CodeMirror's StreamLanguage) over the engine's words: one question a line,
// asked at its start (`ask(text, linesBefore)`: { kind, words }, or nothing while the engine
// loads), the lines above that are not blank counted for the parser's line limit. `style(word)`
// gives a word's style, `unread` that of a line the parser does not read.
export function wordHighlighting({ name, ask, style, unread = null }) {
  return {
    name,
    startState: () => ({ lines: 0, words: [], next: 0, unread: false }),
    copyState: (s) => ({ ...s }),  // the words of a line are never changed
    token(stream, state) {
      if (stream.sol()) {
        const line = ask(stream.string, state.lines) ?? { kind: 'blank', words: [] };
        if (line.kind !== 'blank') state.lines++;
        state.words = line.words;
        state.next = 0;
        state.unread = line.kind === 'unread';
      }
      if (state.unread) {
        stream.skipToEnd();
        return unread;
      }
      while (state.next < state.words.length && state.words[state.next].to <= stream.pos) state.next++;
      const w = state.words[state.next];
      if (!w) {
        stream.skipToEnd();
        return null;
      }
      if (w.from > stream.pos) {
        stream.pos = w.from;
        return null;
      }
      stream.pos = w.to;
      state.next++;
      return style(w);
    },
  };
}

// The playground's song text in the editor: its highlighting, and its packing into a link.
// SPDX-License-Identifier: MIT
//
// The page reads no song itself: where rows, patterns and track entries stand, and which row a
// place is heard at, come from the engine's parser.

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

// A song in a link's fragment: the text as UTF-8, deflated (raw) by the browser's
// CompressionStream, in base64url without padding.
export async function packSong(text) {
  const stream = new Blob([new TextEncoder().encode(text)]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// The text packed by packSong; throws an Error whose message a person can read for anything else.
export async function unpackSong(packed) {
  if (!/^[A-Za-z0-9_-]*$/.test(packed)) throw new Error('the link holds characters that no packed song has');
  let binary;
  try {
    binary = atob(packed.replace(/-/g, '+').replace(/_/g, '/'));
  } catch {
    throw new Error('the link is cut short');
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  try {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
    return new TextDecoder('utf-8', { fatal: true }).decode(await new Response(stream).arrayBuffer());
  } catch {
    throw new Error('the link is damaged: its song cannot be unpacked');
  }
}

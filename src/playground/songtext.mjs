// The playground's song text in the editor: its highlighting, and its packing into a link.
// SPDX-License-Identifier: MIT
//
// The page reads no song itself: where rows, patterns and track entries stand, and which row a
// place is heard at, come from the engine's parser.
import { maxSongBytes } from 'kusolvanta-constants';
import { wordHighlighting } from './words.mjs';

// The highlighting of the song format: the text engine's words (words.mjs) by their kinds.
// `engine()` gives the engine, or null while it loads (nothing is highlighted then).
const songStyles = {
  separator: 'punctuation', comment: 'comment', head: 'heading', otherHead: 'invalid', tempo: 'number',
  wave: 'keyword', unknownWave: 'invalid', instrumentField: 'number', extraField: 'invalid', note: 'atom',
  command: 'keyword', commandArgument: 'number', emptyRow: null, patternEntry: 'labelName', loop: 'keyword',
};
// A number field the parser refuses, or reads as 0 from a word, shows as a mistake.
const numberKinds = new Set(['head', 'tempo', 'instrumentField', 'commandArgument', 'patternEntry']);
export const songHighlighting = (engine) => wordHighlighting({
  name: 'kusolvanta-song',
  ask: (text, linesBefore) => engine()?.songLine(text, linesBefore),
  style: (w) => (!w.fits || (numberKinds.has(w.kind) && !w.whole) ? 'invalid' : songStyles[w.kind]),
  unread: 'comment',
});

// The largest song text the page takes from anywhere (a link, a file, a paste, the storage) is the
// engine's, as the tools': no song comes near, and a bound keeps a hostile link from filling the memory.
export { maxSongBytes };
// A packed text is deflated, so a link of a text within its bound is shorter than the text could
// be; a longer fragment is refused before anything is decoded.
const maxPackedChars = (maxBytes) => Math.ceil((maxBytes + 4096) * 4 / 3);

// The bound in words: "1 MiB".
export const maxSongSize = maxSongBytes % 1048576 ? `${(maxSongBytes / 1024).toFixed(0)} KiB` : `${maxSongBytes / 1048576} MiB`;
const tooLarge = `the song is larger than ${maxSongSize}, which no song comes near`;

// Why `text` cannot be a song (one sentence), or null when it can.
export function songTextProblem(text) {
  if (text.length > maxSongBytes || (text.length > maxSongBytes / 3 && new TextEncoder().encode(text).length > maxSongBytes))
    return tooLarge;
  if (text.includes('\0')) return 'the text holds a NUL character, which no song has';
  return null;
}

// A song (or any text) in a link's fragment: the text as UTF-8, deflated (raw) by the browser's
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
export const unpackSong = (packed) => unpackText(packed, maxSongBytes, 'song', tooLarge);

// The same for any text the link carries (the scenes too): `noun` names it, `tooLarge` says its
// bound of `maxBytes` in words.
export async function unpackText(packed, maxBytes, noun, tooLarge) {
  if (packed.length > maxPackedChars(maxBytes)) throw new Error(`the link is too long: ${tooLarge}`);
  const unpadded = packed.replace(/={1,2}$/, '');
  if (!/^[A-Za-z0-9_-]*$/.test(unpadded)) throw new Error(`the link holds characters that no packed ${noun} has`);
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
      if (size > maxBytes) throw new RangeError(tooLarge);
      parts.push(value);
    }
  } catch (error) {
    stopped = true;
    reader.cancel().catch(() => {});
    writer.abort().catch(() => {});
    if (error instanceof RangeError) throw new Error(`the link's ${noun} is too large: ${tooLarge}`);
    throw new Error(`the link is damaged: its ${noun} cannot be unpacked`);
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
    throw new Error(`the link is damaged: its ${noun} cannot be unpacked`);
  }
  if (text.includes('\0')) throw new Error(`the link is damaged: its ${noun} holds a NUL character`);
  return text;
}

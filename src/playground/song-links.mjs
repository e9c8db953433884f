// Songs to and from outside: the link that holds a song, and a file opened or dropped; each song
// from outside opens as a new song, so that no kept song is replaced.
// SPDX-License-Identifier: MIT
import { nameFromFile } from './library-panel.mjs';
import { packSong, unpackSong, maxSongBytes, maxSongSize, songTextProblem } from './songtext.mjs';
import { scenesFromLink, scenesLinkPart } from './play-scenes.mjs';

const $ = (id) => document.getElementById(id);

// `library`: the kept songs; `text()` and `scenesText()`: the song's and the scenes' texts;
// `songName()`: the open song's name; `status(words)`: the status line.
export function createSongLinks({ library, text, scenesText, songName, status }) {
  // `thing` ("the song from the link") opened as a new song `name` with `scenes` (null: the demo's
  // own), said as `done`; true when it is open and kept (when it is not, the page has said why).
  async function openAsNew(songText, thing, name, done = thing, scenes = null) {
    const made = await library.openAsNew(name, songText, thing, scenes);
    if (!made?.kept) return false;
    status(`${done}, kept as "${made.name}"`);
    return true;
  }

  // The song in the address's link, { text, name, fragment, scenes } (scenes null: the demo's own), or null.
  async function songFromLink() {
    const fragment = window.songLinkFragment ?? location.hash;  // play.html takes it out of the address
    window.songLinkFragment = undefined;
    const match = /^#song=([^&]*)(?:&name=([^&]*))?(?:&scenes=(.*))?$/.exec(fragment);
    if (!match) return null;
    try {
      const songText = await unpackSong(match[1]);
      const scenes = match[3] !== undefined ? await scenesFromLink(match[3]) : null;
      let name = '';
      try {
        name = decodeURIComponent(match[2] || '').replace(/[\x00-\x1f\x7f]/g, ' ').trim().slice(0, 80);
      } catch {
        // a damaged name: the song still opens, under the plain name
      }
      return { text: songText, name: name || 'song from a link', fragment, scenes };
    } catch (error) {
      status(`${error.message}; the song from before is shown`);
      return null;
    }
  }

  return {
    openAsNew,

    // A song from the address's link opens as a new song, and the page keeps it as a song of its
    // own (a reload shows the latest edits); while it cannot, the link stays in the address, to be
    // opened again once there is room.
    async openLinked() {
      const song = await songFromLink();
      if (song === null) return;
      if (await openAsNew(song.text, 'the song from the link', song.name, 'the song from the link', song.scenes)) window.history.replaceState(null, '', location.pathname);
      else window.history.replaceState(null, '', location.pathname + song.fragment);
    },

    // A link holds the song, its name and the scenes when they are not the demo's own:
    // "#song=PACKED&name=NAME&scenes=PACKED".
    async copyLink() {
      const name = songName();
      const link = `${location.origin}${location.pathname}#song=${await packSong(text())}` +
        (name ? `&name=${encodeURIComponent(name)}` : '') + await scenesLinkPart(scenesText());
      $('link').value = link;
      $('link').hidden = false;
      try {
        await navigator.clipboard.writeText(link);
        status(`link copied (${link.length} characters)`);
      } catch {
        $('link').select();
        status('the link is below; copy it from there');
      }
    },

    async openFile(file) {
      if (!file) return;
      if (file.size > maxSongBytes) {
        status(`${file.name} is larger than ${maxSongSize}, which no song comes near`);
        return;
      }
      const bytes = new Uint8Array(await file.arrayBuffer());
      let songText;
      try {
        songText = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      } catch {
        songText = new TextDecoder('latin1').decode(bytes);  // an 8-bit text from before UTF-8
      }
      if (songText.includes('\0') || songTextProblem(songText)) {
        status(`${file.name} is not a song text: ${songTextProblem(songText)}`);
        return;
      }
      openAsNew(songText, file.name, nameFromFile(file.name), `opened ${file.name}`);
    },
  };
}

// The playground's scenes until their editor comes: one text, the demo's own unless a link brought
// others, kept in the browser and carried by a link, "See it" and "Download demo". The page does not
// read it: the demo's engine parses it where it plays, and says the parser's line if it refuses.
// SPDX-License-Identifier: MIT
import demoScenes from '../../data/scenes.txt';
import { maxSceneBytes } from 'kusolvanta-constants';
import { packSong, unpackText } from './songtext.mjs';
import { fillDemoFile } from '../driver/demo-file.mjs';

const scenesKey = 'kusolvanta-playground-scenes';
const tooLarge = `the scene text is larger than ${maxSceneBytes / 1024} KiB, which no scene text comes near`;

function stored() {
  try {
    return window.localStorage.getItem(scenesKey);
  } catch {
    return null;
  }
}

let scenes = stored() ?? demoScenes;

export const playgroundScenes = {
  // The scenes packed in a link (the part after "&scenes="): kept from now on. Throws an Error in
  // words for a damaged or oversized one, and the scenes stay as they were.
  async fromLink(packed) {
    scenes = await unpackText(packed, maxSceneBytes, 'scene text', tooLarge);
    try {
      window.localStorage.setItem(scenesKey, scenes);
    } catch {
      // kept for this page only; "See it" says so when it cannot hand them over
    }
  },

  // The link's part for the scenes: none for the demo's own, so that a song's link stays as it was.
  linkPart: async () => (scenes === demoScenes ? '' : `&scenes=${await packSong(scenes)}`),

  // The local storage key the demo's page reads the scenes under, or { reason }.
  seeItKey() {
    try {
      window.localStorage.setItem(scenesKey, scenes);
      return { key: scenesKey };
    } catch (error) {
      return { reason: `the scenes do not fit in this browser's storage (${error.name})` };
    }
  },

  // "Download demo": the demo's page in one file (the build's template) with `song` and the scenes.
  async demoFile(song) {
    const response = await fetch('demo-file.html');
    if (!response.ok) throw new Error(`the demo's file could not be fetched (${response.status})`);
    return fillDemoFile(await response.text(), song, scenes);
  },
};

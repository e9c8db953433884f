// The playground's scenes beyond the editor: the demo's own text, and the scenes carried by a link
// and "Download demo". The page does not read them: the engine parses them (picture.mjs
// here, the demo's engine where it plays).
// SPDX-License-Identifier: MIT
import demoScenes from '../../data/scenes.txt';
import { maxSceneBytes } from 'kusolvanta-constants';
import { packSong, unpackText } from './songtext.mjs';
import { fillDemoFile } from '../driver/demo-file.mjs';

export { demoScenes };

const tooLarge = `the scene text is larger than ${maxSceneBytes / 1024} KiB, which no scene text comes near`;

// The scenes packed in a link (the part after "&scenes="). Throws an Error in words for a damaged
// or oversized one.
export const scenesFromLink = (packed) => unpackText(packed, maxSceneBytes, 'scene text', tooLarge);

// The link's part for `scenes`: none for the demo's own, so that a song's link stays as it was.
export const scenesLinkPart = async (scenes) => (scenes === demoScenes ? '' : `&scenes=${await packSong(scenes)}`);

// "Download demo": the demo's page in one file (the build's template) with `song` and `scenes`.
export async function demoFile(song, scenes) {
  const response = await fetch('demo-file.html');
  if (!response.ok) throw new Error(`the demo's file could not be fetched (${response.status})`);
  return fillDemoFile(await response.text(), song, scenes);
}

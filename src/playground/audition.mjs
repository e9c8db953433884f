// The playground's audition: the note or instrument under the cursor made into a song of its own,
// that note alone on the instrument that plays it, for the renderer's code to render.
// SPDX-License-Identifier: MIT
import { channelSlots, patternCount, noteNames } from 'kusolvanta-constants';
import { wordAt } from './words.mjs';

// The audition song's two patterns, numbered as the last two a song may have.
const restPattern = patternCount - 2;  // an empty row for the tracks below the one heard
const notePattern = patternCount - 1;  // the note heard
const lastTrack = channelSlots - 1;

// { song, what } for the place (`lines` the text's lines, `lineIndex` from 0, `column`), or
// { reason } when nothing there can be heard alone. Every line is read by the text engine `words`
// (words.mjs), as the parser reads it.
export function auditionSong(words, lines, lineIndex, column) {
  let before = 0;
  const read = lines.map((text) => {
    const line = words.songLine(text, before);
    if (line.kind !== 'blank') before++;
    line.number = line.words.find((w) => w.kind === 'head')?.value ?? null;
    return line;
  });
  const here = read[lineIndex];
  const word = wordAt(here.words, column);
  let instrument = null;
  let note = 'c4';
  if (here.kind === 'instrument' && here.number !== null) {
    instrument = here.number;
  } else if (here.kind === 'pattern' && word?.kind === 'note') {
    note = noteNames[word.index];
    // The instrument of the first track that plays the pattern; track N plays instrument N.
    const pattern = here.number;
    const track = read.find((line) => line.kind === 'track' && line.number !== null &&
      line.words.some((w) => w.kind === 'patternEntry' && w.fits && w.value === pattern));
    if (!track) return { reason: `no track plays pattern ${pattern}, so no instrument plays this note` };
    instrument = track.number;
  } else {
    return { reason: 'put the cursor on a note in a pattern, or on an instrument line' };
  }
  if (instrument < 1 || instrument > lastTrack) return { reason: `instrument ${instrument} is not one a track plays (1 to ${lastTrack})` };
  // The song's tempo and instruments as written (an unknown wave keeps the one before it), no
  // patterns or tracks but the note's own.
  const kept = lines.filter((line, i) => read[i].kind === 'tempo' || read[i].kind === 'instrument');
  const tracks = [];
  for (let t = 1; t <= instrument; t++) tracks.push(`t${t}:p${t === instrument ? notePattern : restPattern}`);
  const song = [...kept, `p${restPattern}:00`, `p${notePattern}:${note}`, ...tracks, ''].join('\n');
  return { song, what: `${note} on instrument ${instrument}` };
}

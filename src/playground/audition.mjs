// The playground's audition: the note or instrument under the cursor made into a song of its own,
// that note alone on the instrument that plays it, for the renderer's code to render.
// SPDX-License-Identifier: MIT
import { channelSlots, patternCount } from 'kusolvanta-constants';
import { fieldAt, noteNames } from './song-help.mjs';

// The audition song's two patterns, numbered as the last two a song may have.
const restPattern = patternCount - 2;  // an empty row for the tracks below the one heard
const notePattern = patternCount - 1;  // the note heard
const lastTrack = channelSlots - 1;

// { song, what } for the place (`lines` the text's lines, `lineIndex` from 0, `column`), or
// { reason } when nothing there can be heard alone.
export function auditionSong(lines, lineIndex, column) {
  const field = fieldAt(lines[lineIndex], column);
  let instrument = null;
  let note = 'c4';
  if (field.kind === 'instrument' && field.number !== null) {
    instrument = field.number;
  } else if (field.kind === 'pattern' && noteNames.includes(field.word)) {
    note = field.word;
    // The instrument of the first track that plays the pattern; track N plays instrument N.
    const pattern = field.number;
    for (const line of lines) {
      const track = fieldAt(line, 0);
      if (track.kind !== 'track' || track.number === null) continue;
      const entries = line.slice(line.indexOf(':') + 1).replace(/ /g, '').split(',');
      if (entries.some((e) => e.length > 1 && e[0] === 'p' && Number(e.slice(1)) === pattern)) {
        instrument = track.number;
        break;
      }
    }
    if (instrument === null) return { reason: `no track plays pattern ${pattern}, so no instrument plays this note` };
  } else {
    return { reason: 'put the cursor on a note in a pattern, or on an instrument line' };
  }
  if (instrument < 1 || instrument > lastTrack) return { reason: `instrument ${instrument} is not one a track plays (1 to ${lastTrack})` };
  // The song's tempo and instruments as written (an unknown wave keeps the one before it), no
  // patterns or tracks but the note's own.
  const kept = lines.filter((line) => {
    const kind = fieldAt(line, 0).kind;
    return kind === 'bpm' || kind === 'instrument';
  });
  const tracks = [];
  for (let t = 1; t <= instrument; t++) tracks.push(`t${t}:p${t === instrument ? notePattern : restPattern}`);
  const song = [...kept, `p${restPattern}:00`, `p${notePattern}:${note}`, ...tracks, ''].join('\n');
  return { song, what: `${note} on instrument ${instrument}` };
}

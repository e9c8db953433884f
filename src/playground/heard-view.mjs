// What is heard, shown: the position in rows, bars and time, the level meter, the tracks' rows and
// the places played marked in the editor, drawn once a frame.
// SPDX-License-Identifier: MIT
import { markHeard } from './editor.mjs';
import { deviceRate as sampleRate, rowsPerBar } from 'kusolvanta-constants';

const $ = (id) => document.getElementById(id);

// The position in kusolvanta-play's words: rows, bars and a bar's rows count from 0, as its
// --from and --loop (and this page's row fields) do.
function positionWords(row, seconds) {
  const minutes = Math.floor(seconds / 60);
  const rest = (seconds - 60 * minutes).toFixed(2).padStart(5, '0');
  return `row ${row}  bar ${Math.floor(row / rowsPerBar)}:${String(row % rowsPerBar).padStart(2, '0')}  time ${minutes}:${rest}`;
}

// `view`: the song's editor; `versions`: versions.mjs's; `tracks`: tracks-panel.mjs's; `now()`:
// { info, playing }, the buffer the output has begun.
export function createHeardView({ view, versions, tracks, now }) {
  let clipped = 0;  // samples clipped since the play began
  let drawPending = false;

  function draw() {
    const { info, playing } = now();
    if (!playing || !info || info.song < 0) return;
    // The tempo of the version heard, as the engine plays it.
    $('position').textContent = positionWords(info.row, (info.row * info.rowFrames) / sampleRate);
    const level = info.peak / 32768;
    $('meter').firstElementChild.style.width = `${(level * 100).toFixed(1)}%`;
    $('meter').setAttribute('aria-valuenow', String(Math.round(level * 100)));
    $('level').textContent = `peak ${info.peak}, clipped ${clipped}`;
    $('level').classList.toggle('clipping', clipped > 0);
    tracks.heard(info);
    const heard = versions.heardRanges(info);
    if (heard) markHeard(view, heard.ranges, $('follow').checked ? heard.follow : -1);
  }

  return {
    clipped: () => clipped,
    started() {
      clipped = 0;
    },
    // Buffer `info` is heard: drawn at the next frame, with whatever is heard then.
    heard(info) {
      clipped += info.clipped;
      if (drawPending) return;
      drawPending = true;
      requestAnimationFrame(() => {
        drawPending = false;
        draw();
      });
    },
    stopped() {
      $('position').textContent = 'stopped';
      markHeard(view);
    },
  };
}

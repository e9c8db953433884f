// The tracks table: each track's pattern and row as heard, and its mute and solo.
// SPDX-License-Identifier: MIT
import { channelSlots } from 'kusolvanta-constants';

// `body`: the table's body; `changed(mask)`: the tracks left out changed (muteMask()'s bits).
export function createTracksPanel(body, changed) {
  let count = 0;  // the tracks shown
  const muted = new Set();
  const soloed = new Set();

  // Bit t: track t left out, as kusolvanta-render's --mute and --solo leave it out.
  function muteMask() {
    let mask = 0;
    for (let t = 1; t < channelSlots; t++) if (muted.has(t) || (soloed.size > 0 && !soloed.has(t))) mask |= 1 << t;
    return mask;
  }

  function build(tracks) {
    count = tracks;
    body.textContent = '';
    for (let t = 1; t <= count; t++) {
      const row = document.createElement('tr');
      row.innerHTML = `<td>${t}</td><td class="pattern"></td><td class="row"></td>` +
        `<td><input type="checkbox" class="mute" aria-label="mute track ${t}"></td>` +
        `<td><input type="checkbox" class="solo" aria-label="solo track ${t}"></td>`;
      for (const [name, set] of [['mute', muted], ['solo', soloed]]) {
        const box = row.querySelector(`.${name}`);
        box.checked = set.has(t);
        box.addEventListener('change', () => {
          if (box.checked) set.add(t);
          else set.delete(t);
          changed(muteMask());
        });
      }
      body.append(row);
    }
  }

  // A row for each of `tracks` tracks: from the song's text before it plays.
  function show(tracks) {
    if (tracks !== count) build(tracks);
  }

  return {
    show,
    muteMask,
    // The tracks shown that are left out, by number.
    leftOut: () => [...Array(count).keys()].map((i) => i + 1).filter((t) => muteMask() & (1 << t)),
    // Buffer `info` is heard: its tracks, their patterns and rows.
    heard(info) {
      show(info.played - 1);
      [...body.rows].forEach((row, i) => {
        const t = i + 1;
        row.cells[1].textContent = info.pattern[t] < 0 ? '-' : `p${info.pattern[t]}`;
        row.cells[2].textContent = info.patternRow[t] < 0 ? '-' : String(info.patternRow[t]);
        row.classList.toggle('active', info.trackPos[t] >= 0);
      });
    },
    // Mute and solo belong to the song they were set for: another song starts with none.
    clear() {
      muted.clear();
      soloed.clear();
      build(count);
      changed(muteMask());
    },
  };
}

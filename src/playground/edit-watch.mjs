// When an edit is first heard. An edit in a pattern or a track line sounds when its place is
// played, which may be on the pattern's next pass, long after the version holding it took over:
// each edit is watched, in the text of the latest version, until a buffer of that version plays
// a row or a track entry it touched.
// SPDX-License-Identifier: MIT

const watchMs = 60000;  // an edit not heard by then (an instrument line, a row never reached) is let go
const mostWatched = 20;

export function createEditWatch() {
  let version = -1;  // the version whose text the edits' places are in
  let edits = [];    // { editAt, from, to }
  return {
    // Version `id` is sent, made by `changes` (a ChangeSet) from the text of the version before it,
    // whose edits were last made at `editAt`.
    sent(previousId, id, changes, editAt, now) {
      const carried = previousId === version ? edits.filter((e) => now - e.editAt < watchMs) : [];
      edits = carried.map((e) => ({ editAt: e.editAt, from: changes.mapPos(e.from, -1), to: changes.mapPos(e.to, 1) }));
      changes.iterChangedRanges((fromA, toA, fromB, toB) => edits.push({ editAt, from: fromB, to: toB }));
      edits = edits.slice(-mostWatched);
      version = id;
    },
    // A buffer of version `id` plays the places `ranges` ([{ from, to }] in its text): the time of
    // the latest edit it lets be heard, or null.
    heard(id, ranges) {
      if (id !== version) return null;
      const now = edits.filter((e) => ranges.some((r) => e.from <= r.to && e.to >= r.from));
      if (!now.length) return null;
      edits = edits.filter((e) => !now.includes(e));
      return Math.max(...now.map((e) => e.editAt));
    },
  };
}

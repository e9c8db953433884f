// The versions of the song sent to the audio worker: each one's text and the edits made since, which
// one is heard, and when an edit is first heard.
// SPDX-License-Identifier: MIT
import { ChangeSet } from '@codemirror/state';
import { createEditWatch } from './edit-watch.mjs';
import { byteColumns } from './words.mjs';
import { deviceRate as sampleRate } from 'kusolvanta-constants';

// `text()`: the editor's text; `isPlaying()`: whether a version may be heard; `send(id, text)`:
// version `id` to the worker; `problems(version, check)`: the check of the latest version, shown
// once typing has paused (a refusal after `refusalPauseMs`, a word half typed is no news);
// `status(words)`: the page's status line. A version is sent `pauseMs` after the last edit.
export function createVersions({ text, isPlaying, send, problems, status, pauseMs, refusalPauseMs }) {
  // By id: { text, changes (ChangeSet from its text to the editor's), editAt, takeoverMs }, so that
  // what it plays (the engine says where, in bytes of its text) can be marked in the text as it
  // stands now. Older versions are kept only while one of them may still be heard.
  const versions = new Map();
  let nextId = 1;
  let sentId = 0;        // the last version sent
  let liveId = -1;       // the version being heard
  let latest = null;     // the worker's check of the last version sent (until it comes, the one before)
  let editTimer = 0;
  let problemsTimer = 0;
  let lastEditAt = 0;    // when the text last changed (performance.now())
  const editWatch = createEditWatch();
  const latencies = [];  // edit to first heard buffer of the version, in ms
  const changesHeard = [];  // edit to its place heard: { ms, row }

  // The editor's offset of byte `byte` of a version's text (the engine reads UTF-8, the editor
  // counts UTF-16 units).
  function charAt(version, byte) {
    if (version.chars === undefined) version.chars = byteColumns(version.text);
    return version.chars ? version.chars[byte] : byte;
  }

  // The places of its version's text that buffer `info` plays: each track's pattern row and entry,
  // in bytes, track by track.
  function placesPlayed(info) {
    const places = [];
    for (let t = 1; t < info.played; t++) {
      if (info.entryAt[t] >= 0) places.push({ at: info.entryAt[t], length: info.entryLength[t], row: false });
      if (info.rowAt[t] >= 0) places.push({ at: info.rowAt[t], length: info.rowLength[t], row: true });
    }
    return places;
  }

  function sendNow() {
    clearTimeout(editTimer);
    const current = text();
    const id = nextId++;
    const previous = versions.get(sentId);
    if (previous) editWatch.sent(sentId, id, previous.changes, lastEditAt, performance.now());
    for (const old of versions.keys()) if (!isPlaying() || (liveId >= 0 && old < liveId)) versions.delete(old);
    versions.set(id, { text: current, changes: ChangeSet.empty(current.length), editAt: lastEditAt });
    sentId = id;
    send(id, current);
    return id;
  }

  function editHeard(info) {
    const version = versions.get(info.song);
    if (!version) return;
    const ranges = placesPlayed(info).map(({ at, length }) => ({ from: charAt(version, at), to: charAt(version, at + length) }));
    const editAt = editWatch.heard(info.song, ranges);
    if (editAt === null) return;
    const ms = performance.now() - editAt;
    changesHeard.push({ ms, row: info.row });
    const when = ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(1)} s`;
    status(`your change sounds at row ${info.row}, ${when} after your edit` +
      (version.takeoverMs !== undefined ? ` (the new version took over after ${Math.round(version.takeoverMs)} ms)` : ''));
  }

  return {
    latencies,
    changesHeard,
    get: (id) => versions.get(id),
    sentId: () => sentId,
    liveId: () => liveId,
    latest: () => latest,
    // The sample memory of `text` as the worker found it, when it checked that very text; else 0.
    sampleBytesOf: (text) => (latest && versions.get(latest.id)?.text === text ? latest.sampleBytes : 0),

    // An edit (`changes`) made in the editor: the version of it goes out once typing pauses.
    edited(changes) {
      for (const version of versions.values()) version.changes = version.changes.compose(changes);
      lastEditAt = performance.now();
      clearTimeout(editTimer);
      editTimer = setTimeout(sendNow, pauseMs);
    },

    // The text as it stands, sent now as a version of its own: its id.
    send: sendNow,

    // The version of the text as it stands: the last one sent when nothing changed since.
    current() {
      if (versions.get(sentId)?.text !== text()) return sendNow();
      clearTimeout(editTimer);
      return sentId;
    },

    // The worker's check of a version; false when a later version has been sent since.
    checked(check) {
      if (check.id !== sentId) return false;
      latest = check;
      clearTimeout(problemsTimer);
      const show = () => {
        if (check.id === sentId) problems(versions.get(check.id), check);
      };
      const wait = check.error ? lastEditAt + refusalPauseMs - performance.now() : 0;
      if (wait > 0) problemsTimer = setTimeout(show, wait);
      else show();
      return true;
    },

    // Buffer `info` is heard: a version taking over says how long after its edit, and an edit
    // whose place it plays says when that was.
    heard(info) {
      if (info.song !== liveId) {
        liveId = info.song;
        const version = versions.get(liveId);
        if (version && version.editAt && info.takeoverFrame >= 0) {
          const ms = performance.now() - version.editAt + (info.takeoverFrame * 1000) / sampleRate;
          latencies.push(ms);
          version.takeoverMs = ms;
          status(`the new version took over ${Math.round(ms)} ms after your edit`);
        }
        for (const id of versions.keys()) if (id < liveId) versions.delete(id);
      }
      editHeard(info);
    },

    // What buffer `info` plays, in the editor's text as it stands: { ranges (sorted, none empty),
    // follow (where the pattern row heard on the lowest track playing one starts, or -1) }, or null
    // when its version is gone.
    heardRanges(info) {
      const version = versions.get(info.song);
      if (!version) return null;
      let follow = -1;
      const ranges = placesPlayed(info).map(({ at, length, row }) => {
        const range = { from: version.changes.mapPos(charAt(version, at), 1), to: version.changes.mapPos(charAt(version, at + length), -1) };
        if (row && follow < 0) follow = range.from;
        return range;
      });
      return { ranges: ranges.filter((r) => r.to > r.from).sort((a, b) => a.from - b.from), follow };
    },
  };
}

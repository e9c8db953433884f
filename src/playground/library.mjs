// The playground's songs kept in the browser: several named songs, each saved with a revision so
// that two tabs never write over each other's edits, and an honest word when storage is full.
// SPDX-License-Identifier: MIT
//
// Each song has two keys in the local storage: its text alone (the demo's page reads it under the
// key that "See it" names) and its record { name, rev, updated }; and a third for its scenes when
// they are not the demo's own (null stands for those). A save names the revision it was made from;
// when another tab has saved since, nothing is written and the caller is told.

export const textPrefix = 'kusolvanta-playground-song/';
export const metaPrefix = 'kusolvanta-playground-meta/';
export const scenesPrefix = 'kusolvanta-playground-song-scenes/';
export const legacyKey = 'kusolvanta-playground-song';  // the single song of earlier versions
const trashKey = 'kusolvanta-playground-deleted';      // the last song deleted, to restore

// Why a write failed, in words a musician can act on.
function writeFailure(error, bytes) {
  const full = error && (error.name === 'QuotaExceededError' || error.code === 22 || error.code === 1014);
  const size = `${(bytes / 1024).toFixed(1)} KiB`;
  return full
    ? { error: 'full', message: `the song (${size}) does not fit in the storage this browser gives the page, ` +
        'so it is not kept here: "Download text" keeps it, and deleting songs you no longer need makes room' }
    : { error: 'unavailable', message: 'this browser keeps nothing for the page (storage is off, or a private ' +
        'window), so the song is not kept here: "Download text" keeps it' };
}

// `storage` is a localStorage (or anything with its methods); `now` gives the time in ms.
export function createLibrary(storage, { now = () => Date.now() } = {}) {
  const readMeta = (id) => {
    try {
      const meta = JSON.parse(storage.getItem(metaPrefix + id));
      return meta && typeof meta.name === 'string' && Number.isInteger(meta.rev) ? meta : null;
    } catch {
      return null;
    }
  };
  const ids = () => {
    const found = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key && key.startsWith(metaPrefix)) found.push(key.slice(metaPrefix.length));
    }
    return found;
  };
  // Text and scenes first, record last: a record always names a text that is there. A record (or
  // scenes) that does not fit takes the text and scenes back: nothing is left without a record
  // (unseen, eating the room), and a song's text and scenes stay the ones its record's revision names.
  const put = (key, value) => (value === null ? storage.removeItem(key) : storage.setItem(key, value));
  const write = (id, text, meta, scenes) => {
    const before = [storage.getItem(textPrefix + id), storage.getItem(scenesPrefix + id)];
    const undo = () => {
      put(textPrefix + id, before[0]);  // the room the new text took is free again
      put(scenesPrefix + id, before[1]);
    };
    const size = text.length + (scenes || '').length;
    try {
      storage.setItem(textPrefix + id, text);
      put(scenesPrefix + id, scenes);
    } catch (error) {
      undo();
      return writeFailure(error, size);
    }
    try {
      storage.setItem(metaPrefix + id, JSON.stringify(meta));
      return { ok: true };
    } catch (error) {
      undo();
      return writeFailure(error, size);
    }
  };
  const newId = () => {
    let id;
    do id = `${now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`; while (readMeta(id));
    return id;
  };

  const library = {
    // Every song, the most recently saved first: [{ id, name, rev, updated, bytes }].
    list() {
      return ids().map((id) => ({ id, ...readMeta(id), bytes: (storage.getItem(textPrefix + id) || '').length }))
        .filter((song) => song.name !== undefined)
        .sort((a, b) => b.updated - a.updated || (a.id < b.id ? -1 : 1));
    },

    // { id, name, rev, text, scenes } or null; scenes null: the demo's own.
    load(id) {
      const meta = readMeta(id);
      const text = meta ? storage.getItem(textPrefix + id) : null;
      return text === null ? null : { id, name: meta.name, rev: meta.rev, text, scenes: storage.getItem(scenesPrefix + id) };
    },

    // A name no song has yet: `base`, else "base 2", "base 3"...
    freeName(base) {
      const taken = new Set(library.list().map((s) => s.name));
      if (!taken.has(base)) return base;
      let n = 2;
      while (taken.has(`${base} ${n}`)) n++;
      return `${base} ${n}`;
    },

    // A new song (scenes null: the demo's own): { ok, id, name, rev } or { error, message }.
    create(name, text, scenes = null) {
      const id = newId();
      const meta = { name: library.freeName(name.trim() || 'untitled'), rev: 1, updated: now() };
      const result = write(id, text, meta, scenes);
      return result.ok ? { ok: true, id, name: meta.name, rev: 1 } : result;
    },

    // Saves song `id` and its scenes made from revision `baseRev`: { ok, rev }; { conflict, theirs }
    // when another tab saved or deleted it since (theirs: the song as stored, or null); or { error, message }.
    save(id, text, baseRev, scenes = null) {
      const meta = readMeta(id);
      if (!meta || meta.rev !== baseRev) return { conflict: true, theirs: meta ? library.load(id) : null };
      if (storage.getItem(textPrefix + id) === text && storage.getItem(scenesPrefix + id) === scenes) return { ok: true, rev: meta.rev };
      const next = { name: meta.name, rev: meta.rev + 1, updated: now() };
      const result = write(id, text, next, scenes);
      return result.ok ? { ok: true, rev: next.rev } : result;
    },

    rename(id, name) {
      const meta = readMeta(id);
      const wanted = name.trim();
      if (!meta || !wanted) return { error: 'name', message: 'a song needs a name' };
      if (wanted === meta.name) return { ok: true, name: wanted };
      const free = library.freeName(wanted);
      try {
        // The text is unchanged: the revision stays, so that no tab sees a conflict in a rename.
        storage.setItem(metaPrefix + id, JSON.stringify({ ...meta, name: free }));
        return { ok: true, name: free };
      } catch (error) {
        return writeFailure(error, free.length);
      }
    },

    duplicate(id) {
      const song = library.load(id);
      return song ? library.create(`${song.name} copy`, song.text, song.scenes) : { error: 'missing', message: 'that song is gone' };
    },

    // Deletes a song; the last one deleted can be restored.
    remove(id) {
      const song = library.load(id);
      if (!song) return { ok: true };
      try {
        storage.setItem(trashKey, JSON.stringify({ name: song.name, text: song.text, scenes: song.scenes }));
      } catch (error) {
        return { ...writeFailure(error, song.text.length), message: 'the song cannot be put aside to restore, so it is not deleted' };
      }
      storage.removeItem(metaPrefix + id);
      storage.removeItem(textPrefix + id);
      storage.removeItem(scenesPrefix + id);
      return { ok: true };
    },

    // The last song deleted ({ name, text, scenes }) or null.
    deleted() {
      try {
        const song = JSON.parse(storage.getItem(trashKey));
        return song && typeof song.text === 'string' ? song : null;
      } catch {
        return null;
      }
    },

    restore() {
      const song = library.deleted();
      if (!song) return { error: 'missing', message: 'no deleted song to restore' };
      const result = library.create(song.name, song.text, typeof song.scenes === 'string' ? song.scenes : null);
      if (result.ok) storage.removeItem(trashKey);
      return result;
    },

    // The single song kept by earlier versions of the page becomes the first of the list; its key
    // stays, so that an older page still finds it.
    adoptLegacy() {
      const text = storage.getItem(legacyKey);
      if (text === null || library.list().length > 0) return null;
      return library.create('my song', text);
    },

    // For a storage event: the song id whose record changed, or null.
    changedSong(key) {
      return key && key.startsWith(metaPrefix) ? key.slice(metaPrefix.length) : null;
    },
  };
  return library;
}

// A song's name from a file name: "bass line.txt" -> "bass line".
export function nameFromFile(fileName) {
  return fileName.replace(/\.[^.]*$/, '').trim() || 'opened song';
}

// The playground's songs kept in the browser: several named songs, each saved with a revision so
// that two tabs never write over each other's edits, and an honest word when storage is full.
// SPDX-License-Identifier: MIT
//
// The songs live in IndexedDB, where a browser keeps real data (its local storage holds about
// 5 MB in all). Each song has a record { id, name, rev, updated, bytes } and its text with its
// scenes ({ text, scenes }, scenes null for the demo's own), and the one transaction that writes
// one writes the other: a record always names the text of its revision and no text is ever left
// unnamed (by a record, or by the trash). A save names the revision it was made from and checks it in that same
// transaction: when another tab has saved since, nothing is written and the caller is told. Every
// write that completed is told to the other tabs (BroadcastChannel).

const databaseName = 'kusolvanta-playground';
// kept: 'trash', the last song deleted ({ id, name, rev }), whose text stays in texts until the
// next delete: a delete writes almost nothing, so it works when the storage is full, and it frees
// the song deleted before it.
const storeNames = ['records', 'texts', 'kept'];

// Where earlier versions of the page kept the songs, in the local storage.
const oldPrefixes = { text: 'kusolvanta-playground-song/', meta: 'kusolvanta-playground-meta/',
  scenes: 'kusolvanta-playground-song-scenes/' };
export const legacyKey = 'kusolvanta-playground-song';  // the single song of the first version
const oldTrashKey = 'kusolvanta-playground-deleted';
const oldSeeItKey = 'kusolvanta-playground-scenes';     // a copy of the scenes that "See it" handed over

// Why a write of `chars` characters (null: not known) failed, in words a musician can act on.
function writeFailure(error, chars) {
  const size = chars === null ? '' : ` (${(chars / 1024).toFixed(1)} KiB)`;
  return error && error.name === 'QuotaExceededError'
    ? { error: 'full', message: `the song${size} does not fit in the storage this browser gives the page, ` +
        'so it is not kept here: "Download text" keeps it, and deleting songs you no longer need makes room' }
    : { error: 'unavailable', message: `this browser's storage did not keep the song (${error?.name || 'no reason given'}), ` +
        'so it is not kept here: "Download text" keeps it' };
}

const answer = (request) => new Promise((resolve, reject) => {
  request.onsuccess = () => resolve(request.result);
  request.onerror = () => reject(request.error);
});

// The page's database, made on first use: resolves to an IDBDatabase; rejects when the browser
// gives the page none (IndexedDB missing, or turned off).
export function openSongStore(factory = globalThis.indexedDB) {
  if (!factory) return Promise.reject(new Error('this browser has no IndexedDB'));
  return new Promise((resolve, reject) => {
    const request = factory.open(databaseName, 1);
    request.onupgradeneeded = () => {
      for (const name of storeNames) if (!request.result.objectStoreNames.contains(name)) request.result.createObjectStore(name);
    };
    request.onsuccess = () => {
      // A later version of the page in another tab may need the database: this one lets go.
      request.result.onversionchange = () => request.result.close();
      resolve(request.result);
    };
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('another tab holds an older version of the songs open'));
  });
}

// Runs `work(stores)` in one transaction over every store; resolves with what it gave once the
// transaction has completed, rejects (and nothing it wrote stays) when a step or the commit failed.
async function transact(db, mode, work) {
  const tx = db.transaction(storeNames, mode);
  const finished = new Promise((resolve, reject) => {
    tx.oncomplete = resolve;
    tx.onabort = () => reject(tx.error || new DOMException('the transaction was abandoned', 'AbortError'));
  });
  finished.catch(() => {});
  const store = (name) => tx.objectStore(name);
  const stores = {
    get: (name, key) => answer(store(name).get(key)),
    all: (name) => answer(store(name).getAll()),
    put: (name, key, value) => answer(store(name).put(value, key)),
    remove: (name, key) => answer(store(name).delete(key)),
  };
  try {
    const result = await work(stores);
    await finished;
    return result;
  } catch (error) {
    try {
      tx.abort();
    } catch {
      // already over: a failed request aborts it by itself
    }
    // The abort's reason (a full storage found at the commit) says more than a request's AbortError.
    throw await finished.then(() => error, (reason) => (error?.name === 'AbortError' ? reason : error));
  }
}

// A name no song in `names` (a Set) has yet: `base`, else "base 2", "base 3"...
function freeName(names, base) {
  if (!names.has(base)) return base;
  let n = 2;
  while (names.has(`${base} ${n}`)) n++;
  return `${base} ${n}`;
}

const sizeOf = (text, scenes) => text.length + (scenes === null ? 0 : scenes.length);

// Puts a new song in an open transaction: { id, name, rev }.
async function createIn(stores, now, name, text, scenes) {
  const records = await stores.all('records');
  const ids = new Set(records.map((r) => r.id));
  const trash = await stores.get('kept', 'trash');
  if (trash) ids.add(trash.id);  // its text is still there
  let id;
  do id = `${now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`; while (ids.has(id));
  const record = { id, name: freeName(new Set(records.map((r) => r.name)), name.trim() || 'untitled'), rev: 1,
    updated: now(), bytes: sizeOf(text, scenes) };
  await stores.put('texts', id, { text, scenes });
  await stores.put('records', id, record);
  return record;
}

// The songs over an open database (openSongStore); `now` gives the time in ms; `channel` tells the
// other tabs of a write (null: none). Every method returns a promise.
export function createLibrary(db, { now = () => Date.now(),
  channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(databaseName) : null } = {}) {
  const told = (id, result) => {
    if (channel) channel.postMessage({ id });
    return result;
  };
  // A write of `chars` characters: its result, or why it failed.
  const write = (chars, work) => transact(db, 'readwrite', work).catch((error) => writeFailure(error, chars));
  const read = (id, stores) => Promise.all([stores.get('records', id), stores.get('texts', id)])
    .then(([record, kept]) => (record && kept ? { id, name: record.name, rev: record.rev, text: kept.text, scenes: kept.scenes } : null));

  const library = {
    // Every song, the most recently saved first: [{ id, name, rev, updated, bytes }].
    list: () => transact(db, 'readonly', (stores) => stores.all('records'))
      .then((records) => records.sort((a, b) => b.updated - a.updated || (a.id < b.id ? -1 : 1))),

    // { id, name, rev, text, scenes } or null; scenes null: the demo's own.
    load: (id) => transact(db, 'readonly', (stores) => read(id, stores)),

    // A new song (scenes null: the demo's own): { ok, id, name, rev } or { error, message }.
    create: (name, text, scenes = null) => write(sizeOf(text, scenes), async (stores) => {
      const record = await createIn(stores, now, name, text, scenes);
      return { ok: true, id: record.id, name: record.name, rev: 1 };
    }).then((result) => (result.ok ? told(result.id, result) : result)),

    // Saves song `id` and its scenes made from revision `baseRev`: { ok, rev }; { conflict, theirs }
    // when another tab saved or deleted it since (theirs: the song as stored, or null); or { error, message }.
    save: (id, text, baseRev, scenes = null) => write(sizeOf(text, scenes), async (stores) => {
      const stored = await read(id, stores);
      if (!stored || stored.rev !== baseRev) return { conflict: true, theirs: stored };
      if (stored.text === text && stored.scenes === scenes) return { ok: true, rev: stored.rev, same: true };
      const record = await stores.get('records', id);
      const next = { ...record, rev: record.rev + 1, updated: now(), bytes: sizeOf(text, scenes) };
      await stores.put('texts', id, { text, scenes });
      await stores.put('records', id, next);
      return { ok: true, rev: next.rev };
    }).then((result) => (result.ok && !result.same ? told(id, { ok: true, rev: result.rev }) : result)),

    // The text is unchanged: the revision stays, so that no tab sees a conflict in a rename.
    rename: (id, name) => {
      const wanted = name.trim();
      if (!wanted) return Promise.resolve({ error: 'name', message: 'a song needs a name' });
      return write(null, async (stores) => {
        const record = await stores.get('records', id);
        if (!record) return { error: 'missing', message: 'that song is gone' };
        if (record.name === wanted) return { ok: true, name: wanted };
        const others = (await stores.all('records')).filter((r) => r.id !== id);
        const free = freeName(new Set(others.map((r) => r.name)), wanted);
        await stores.put('records', id, { ...record, name: free });
        return { ok: true, name: free };
      }).then((result) => (result.ok ? told(id, result) : result));
    },

    duplicate: async (id) => {
      const song = await library.load(id);
      return song ? library.create(`${song.name} copy`, song.text, song.scenes) : { error: 'missing', message: 'that song is gone' };
    },

    // Deletes a song; the last one deleted can be restored, and the one deleted before it is gone.
    remove: (id) => write(null, async (stores) => {
      const record = await stores.get('records', id);
      if (!record) return { ok: true };
      const before = await stores.get('kept', 'trash');
      if (before) await stores.remove('texts', before.id);
      await stores.put('kept', 'trash', { id, name: record.name, rev: record.rev });
      await stores.remove('records', id);
      return { ok: true, removed: true };
    }).then((result) => (result.removed ? told(id, { ok: true })
      : result.error ? { ...result, message: 'the browser\'s storage refused the change, so the song is not deleted' } : result)),

    // The last song deleted ({ name, text, scenes }) or null.
    deleted: () => transact(db, 'readonly', async (stores) => {
      const trash = await stores.get('kept', 'trash');
      const kept = trash && await stores.get('texts', trash.id);
      return kept ? { name: trash.name, text: kept.text, scenes: kept.scenes } : null;
    }),

    // The last song deleted, listed again under its id (a later revision, so that a tab that had
    // it open before it was deleted does not save over it unasked), under a name no song has.
    restore: () => write(null, async (stores) => {
      const trash = await stores.get('kept', 'trash');
      const kept = trash && await stores.get('texts', trash.id);
      if (!kept) return { error: 'missing', message: 'no deleted song to restore' };
      const names = new Set((await stores.all('records')).map((r) => r.name));
      const record = { id: trash.id, name: freeName(names, trash.name), rev: trash.rev + 1, updated: now(),
        bytes: sizeOf(kept.text, kept.scenes) };
      await stores.put('records', trash.id, record);
      await stores.remove('kept', 'trash');
      return { ok: true, id: record.id, name: record.name, rev: record.rev };
    }).then((result) => (result.ok ? told(result.id, result) : result)),

    // `heard(id)` is called when another tab wrote song `id`.
    watch(heard) {
      if (channel) channel.onmessage = ({ data }) => heard(data && data.id);
    },

    close() {
      if (channel) channel.close();
      db.close();
    },
  };
  return library;
}

// The songs earlier versions of the page kept in `storage` (a localStorage), read as they stand:
// { songs: [{ id, name, rev, updated, text, scenes }], legacy, trash, read: Map key -> value }.
function readOldSongs(storage) {
  const read = new Map();
  const item = (key) => {
    const value = storage.getItem(key);
    if (value !== null) read.set(key, value);
    return value;
  };
  const keys = [];
  for (let i = 0; i < storage.length; i++) keys.push(storage.key(i));
  const ids = new Set(keys.filter((k) => k && Object.values(oldPrefixes).some((p) => k.startsWith(p)))
    .map((k) => k.slice(Object.values(oldPrefixes).find((p) => k.startsWith(p)).length)));
  const songs = [];
  for (const id of ids) {
    const text = item(oldPrefixes.text + id);
    const scenes = item(oldPrefixes.scenes + id);
    let meta = null;
    try {
      meta = JSON.parse(item(oldPrefixes.meta + id));
    } catch {
      // a damaged record: its text still moves, under a plain name
    }
    if (text === null) continue;  // a record or scenes without a text: nothing to move, only to clear
    const named = meta && typeof meta.name === 'string';
    songs.push({ id, name: named ? meta.name : 'recovered song', rev: named && Number.isInteger(meta.rev) ? meta.rev : 1,
      updated: named && Number.isFinite(meta.updated) ? meta.updated : 0, text, scenes });
  }
  let trash = null;
  try {
    trash = JSON.parse(item(oldTrashKey));
  } catch {
    // a damaged trash holds nothing to restore
  }
  if (!trash || typeof trash.text !== 'string') trash = null;
  else trash = { name: String(trash.name || 'deleted song'), text: trash.text, scenes: typeof trash.scenes === 'string' ? trash.scenes : null };
  item(oldSeeItKey);
  return { songs, legacy: item(legacyKey), trash, read };
}

// Moves the songs earlier versions kept in `storage` (every song with its scenes, a text whose
// record was lost, the first version's single song, the trash) into the database, in one
// transaction; only once that has completed are the old keys removed. So an interrupted move is
// simply done again, and a second run (another tab opening at the same time) finds every song
// already there, byte for byte, and adds nothing. A song that is there under its id with another
// text is kept beside it as a copy: nothing is lost. Resolves to { moved } or { error, message }.
export async function moveOldSongs(db, storage, { now = () => Date.now() } = {}) {
  let old;
  try {
    old = readOldSongs(storage);
  } catch {
    return { moved: 0 };  // no local storage here: nothing to move
  }
  if (old.read.size === 0) return { moved: 0 };
  let moved = 0;
  try {
    await transact(db, 'readwrite', async (stores) => {
      const records = await stores.all('records');
      const names = new Set(records.map((r) => r.name));
      const ids = new Set(records.map((r) => r.id));
      const texts = new Set((await stores.all('texts')).map((t) => t.text));
      const add = async (name, text, scenes) => {
        const record = await createIn(stores, now, name, text, scenes);
        names.add(record.name);
        ids.add(record.id);
        texts.add(text);
        moved++;
      };
      for (const song of old.songs) {
        const there = ids.has(song.id) ? await stores.get('texts', song.id) : null;
        if (there && there.text === song.text && there.scenes === song.scenes) continue;
        if (there) {
          await add(song.name, song.text, song.scenes);
          continue;
        }
        const name = freeName(names, song.name);
        await stores.put('texts', song.id, { text: song.text, scenes: song.scenes });
        await stores.put('records', song.id, { id: song.id, name, rev: song.rev, updated: song.updated,
          bytes: sizeOf(song.text, song.scenes) });
        names.add(name);
        ids.add(song.id);
        texts.add(song.text);
        moved++;
      }
      // The first version's song was kept beside the songs that adopted it: it moves when no song
      // and not the trash holds its text.
      if (old.legacy !== null && !texts.has(old.legacy) && old.trash?.text !== old.legacy) await add('my song', old.legacy, null);
      if (old.trash) {
        const trash = await stores.get('kept', 'trash');
        const there = trash && await stores.get('texts', trash.id);
        if (!trash) {
          const id = `moved-trash-${now().toString(36)}`;
          await stores.put('texts', id, { text: old.trash.text, scenes: old.trash.scenes });
          await stores.put('kept', 'trash', { id, name: old.trash.name, rev: 1 });
        } else if (!there || there.text !== old.trash.text || there.scenes !== old.trash.scenes) {
          await add(old.trash.name, old.trash.text, old.trash.scenes);
        }
      }
    });
  } catch (error) {
    return { error: error?.name === 'QuotaExceededError' ? 'full' : 'unavailable',
      message: `the songs an earlier version of the page kept could not be moved (${error?.name || 'no reason given'}): ` +
        'they stay where they were, and the next start tries again' };
  }
  for (const [key, value] of old.read) {
    try {
      if (storage.getItem(key) === value) storage.removeItem(key);  // written again since: moved next time
    } catch {
      // left for the next start, which finds it moved already
    }
  }
  return { moved };
}

// A song's name from a file name: "bass line.txt" -> "bass line".
export function nameFromFile(fileName) {
  return fileName.replace(/\.[^.]*$/, '').trim() || 'opened song';
}

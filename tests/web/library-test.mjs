// The playground's kept songs under node, over an IndexedDB in memory (fake-indexeddb): two tabs
// saving the same song, a write that fails half-way (quota, an abort) leaving nothing behind,
// rename, duplicate, delete and restore, each song's scenes kept with it, and the move of the songs
// earlier versions kept in the local storage.
// usage: node library-test.mjs
// SPDX-License-Identifier: MIT
import { IDBFactory } from 'fake-indexeddb';
import FDBObjectStore from 'fake-indexeddb/lib/FDBObjectStore';
import { createLibrary, legacyKey, moveOldSongs, openSongStore } from '../../src/playground/library.mjs';
import { makeChecks, readArguments } from './web-test-kit.mjs';

readArguments('usage: node library-test.mjs', 0);
const report = makeChecks();
const { check } = report;

let clock = 1000;
const now = () => clock++;
const opened = [];
let channels = 0;
// A library as one tab has it: its own connection to `factory`'s database, and a channel shared
// with the other tabs of the same `place` only.
async function tab(factory, place) {
  const library = createLibrary(await openSongStore(factory), { now, channel: new BroadcastChannel(`test-${place}`) });
  opened.push(library);
  return library;
}
const newPlace = () => ({ factory: new IDBFactory(), name: `place-${channels++}` });

// Everything in the database, store by store, to see what a failed write left.
async function contents(factory) {
  const db = await openSongStore(factory);
  const all = (store) => new Promise((resolve) => {
    const tx = db.transaction(store);
    const keys = tx.objectStore(store).getAllKeys();
    const values = tx.objectStore(store).getAll();
    tx.oncomplete = () => resolve(keys.result.map((k, i) => [k, values.result[i]]));
  });
  const found = { records: await all('records'), texts: await all('texts'), kept: await all('kept') };
  db.close();
  return found;
}
const ids = (pairs) => pairs.map(([k]) => k).sort().join();

// A write that fails at the n-th put into `store` (counted from the moment it is armed), as a
// browser's does: 'quota' refuses that put with QuotaExceededError, 'abort' lets it be written and
// then abandons the transaction.
const put = FDBObjectStore.prototype.put;
let fault = null;
FDBObjectStore.prototype.put = function (value, key) {
  if (fault && this.name === fault.store) {
    if (fault.kind === 'quota') throw new DOMException('the quota is reached', 'QuotaExceededError');
    const request = put.call(this, value, key);
    this.transaction.abort();
    return request;
  }
  return put.call(this, value, key);
};
async function failing(store, kind, step) {
  fault = { store, kind };
  try {
    return await step();
  } finally {
    fault = null;
  }
}

{
  // Two tabs on one song: the second save from an old revision is refused and told what is
  // stored; each tab hears of the other's writes.
  const place = newPlace();
  const tabA = await tab(place.factory, place.name);
  const tabB = await tab(place.factory, place.name);
  const heardByB = [];
  tabB.watch((id) => heardByB.push(id));
  const made = await tabA.create('riff', 'bpm:125\n');
  const seenByB = await tabB.load(made.id);
  const [savedA, savedB] = await Promise.all([tabA.save(made.id, 'bpm:130\n', made.rev), tabB.save(made.id, 'bpm:90\n', seenByB.rev)]);
  check(savedA.ok && savedA.rev === 2 && savedB.conflict && savedB.theirs.text === 'bpm:130\n' &&
    (await tabA.load(made.id)).text === 'bpm:130\n',
  'of two saves from one revision the second is refused and told what is stored', JSON.stringify(savedB));
  const copy = await tabB.create(seenByB.name, 'bpm:90\n');
  check(copy.ok && copy.name === 'riff 2' && (await tabB.list()).length === 2, 'the refused text kept as a copy, named apart',
    JSON.stringify(await tabB.list()));
  await tabA.remove(made.id);
  const afterDelete = await tabB.save(made.id, 'bpm:91\n', 2);
  check(afterDelete.conflict && afterDelete.theirs === null, 'a song deleted in another tab is a conflict, not re-made');
  // The messages cross between tabs as tasks: waited for, up to a generous limit.
  for (let waited = 0; heardByB.length < 3 && waited < 5000; waited += 10) await new Promise((r) => setTimeout(r, 10));
  check(JSON.stringify(heardByB) === JSON.stringify([made.id, made.id, made.id]),
    'a tab hears of the other\'s create, save and delete, and not of its own writes', JSON.stringify(heardByB));
}

{
  // A write that fails half-way, however often: no text without its record, no record without
  // its text, and a saved song's text and revision as they were.
  const cases = [
    ['the record refused for want of room', 'records', 'quota', 'full'],
    ['the text refused for want of room', 'texts', 'quota', 'full'],
    ['the transaction abandoned after the text is written', 'texts', 'abort', 'unavailable'],
    ['the transaction abandoned after the record is written', 'records', 'abort', 'unavailable'],
  ];
  for (const [what, store, kind, expected] of cases) {
    const place = newPlace();
    const lib = await tab(place.factory, place.name);
    const kept = await lib.create('kept', 'bpm:125\n', 'end: 64\n');
    const before = await contents(place.factory);
    const tries = [];
    for (let n = 0; n < 5; n++) {
      tries.push((await failing(store, kind, () => lib.create('wide', 'z'.repeat(300)))).error,
        (await failing(store, kind, () => lib.save(kept.id, 'w'.repeat(300), 1, 'end: 8\n'))).error);
    }
    const after = await contents(place.factory);
    const song = await lib.load(kept.id);
    check(tries.every((t) => t === expected) && ids(after.texts) === ids(before.texts) && ids(after.records) === ids(before.records) &&
      song.text === 'bpm:125\n' && song.scenes === 'end: 64\n' && song.rev === 1,
    `${what}: nothing of the write stays, the kept song as its revision names it`,
    `${tries} | texts ${ids(after.texts)} | records ${ids(after.records)}`);
  }
  const place = newPlace();
  const lib = await tab(place.factory, place.name);
  const made = await lib.create('small', 'bpm:125\n');
  const full = await failing('texts', 'quota', () => lib.save(made.id, 'x'.repeat(1024), made.rev));
  const off = await failing('records', 'abort', () => lib.create('a', 'b'));
  check(/does not fit in the storage/.test(full.message) && /1\.0 KiB/.test(full.message) && /"Download text" keeps it/.test(full.message) &&
    off.error === 'unavailable' && !/does not fit/.test(off.message),
  'a full storage is told with the song\'s size and what to do, apart from another failure', `${full.message} | ${off.message}`);
  // A delete writes no text: it works with the storage full, and frees the song deleted before it.
  const other = await lib.create('other', 'bpm:90\n');
  const firstDelete = await failing('texts', 'quota', () => lib.remove(other.id));
  const secondDelete = await failing('texts', 'quota', () => lib.remove(made.id));
  const left = await contents(place.factory);
  check(firstDelete.ok && secondDelete.ok && (await lib.list()).length === 0 && ids(left.texts) === made.id &&
    (await lib.deleted())?.text === 'bpm:125\n',
  'with the storage full a delete still works, keeps the song to restore and frees the one deleted before',
  `${JSON.stringify([firstDelete, secondDelete])} | texts ${ids(left.texts)}`);
  // The trash is written with the removal: a delete that cannot put the song aside deletes nothing.
  const kept = await lib.restore();
  const notDeleted = await failing('kept', 'quota', () => lib.remove(kept.id));
  check(notDeleted.error === 'full' && (await lib.load(kept.id))?.text === 'bpm:125\n' && (await lib.deleted()) === null,
    'a delete whose song cannot be put aside to restore leaves it kept', notDeleted.message);
}

{
  // Rename, duplicate, delete and restore; the list newest first.
  const place = newPlace();
  const lib = await tab(place.factory, place.name);
  const a = await lib.create('one', 'A');
  const b = await lib.create('two', 'B');
  const renamed = await lib.rename(a.id, 'two');
  const dup = await lib.duplicate(b.id);
  const list = await lib.list();
  check(renamed.name === 'two 2' && (await lib.load(a.id)).rev === 1 && dup.ok && (await lib.load(dup.id)).text === 'B' &&
    list[0].id === dup.id && list.find((s) => s.id === a.id).name === 'two 2',
  'rename keeps names apart and the revision; duplicate copies; newest first', JSON.stringify(list.map((s) => s.name)));
  // A deleted song leaves the list; it comes back once, a revision later (a tab that had it open
  // is told, not saved over); its text leaves the storage at the next delete.
  await lib.remove(b.id);
  const gone = (await lib.load(b.id)) === null && !(await lib.list()).some((s) => s.id === b.id);
  const restored = await lib.restore();
  const back = await lib.load(restored.id);
  const stale = await lib.save(b.id, 'B from a stale tab', 1);
  check(gone && restored.ok && back.text === 'B' && restored.name === 'two' && restored.rev === 2 && stale.conflict &&
    (await lib.deleted()) === null && (await lib.restore()).error === 'missing',
  'a deleted song leaves the list and the last one deleted comes back, once, a revision later', JSON.stringify(restored));
  await lib.remove(b.id);
  await lib.remove(dup.id);
  check(!ids((await contents(place.factory)).texts).split(',').includes(b.id) && (await lib.deleted()).text === 'B',
    'the song deleted before the last leaves the storage');
  check((await lib.rename(a.id, '   ')).error === 'name', 'an empty name is refused');
}

{
  // A song's scenes: kept with it (null, the demo's own), a new revision when only they change,
  // carried by a copy.
  const place = newPlace();
  const lib = await tab(place.factory, place.name);
  const plain = await lib.create('plain', 'bpm:125\n');
  const own = await lib.create('own', 'bpm:125\n', 'end: 64\nscene 0: chain\n');
  const rescened = await lib.save(own.id, 'bpm:125\n', own.rev, 'end: 64\nscene 0: spirals\n');
  const stale = await lib.save(own.id, 'bpm:125\n', own.rev, 'end: 64\nscene 0: none\n');
  const dup = await lib.duplicate(own.id);
  const backToDemo = await lib.save(dup.id, 'bpm:125\n', dup.rev, null);
  check((await lib.load(plain.id)).scenes === null && rescened.rev === 2 && stale.conflict &&
    (await lib.load(own.id)).scenes === 'end: 64\nscene 0: spirals\n' && backToDemo.ok && (await lib.load(dup.id)).scenes === null,
  'a song keeps its scenes: a scenes-only save is a revision, another tab\'s older one a conflict, the demo\'s own are null',
  JSON.stringify({ own: await lib.load(own.id), stale }));
}

// A local storage over a Map, with the keys earlier versions of the page wrote.
function memoryStorage(entries) {
  const items = new Map(entries);
  return {
    items,
    get length() { return items.size; },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => items.set(k, String(v)),
    removeItem: (k) => items.delete(k),
  };
}
const oldSongs = () => memoryStorage([
  ['kusolvanta-playground-song/a1', 'bpm:125\n# riff\n'],
  ['kusolvanta-playground-meta/a1', JSON.stringify({ name: 'riff', rev: 4, updated: 50 })],
  ['kusolvanta-playground-song/b2', 'bpm:90\n# slow\n'],
  ['kusolvanta-playground-meta/b2', JSON.stringify({ name: 'slow', rev: 1, updated: 60 })],
  ['kusolvanta-playground-song-scenes/b2', 'end: 64\nscene 0: chain\n'],
  ['kusolvanta-playground-song/c3', 'bpm:100\n# its record never fitted\n'],
  ['kusolvanta-playground-meta/d4', JSON.stringify({ name: 'no text', rev: 1, updated: 70 })],
  [legacyKey, 'bpm:80\n# the first version\'s song\n'],
  ['kusolvanta-playground-deleted', JSON.stringify({ name: 'gone', text: 'bpm:70\n', scenes: null })],
  ['kusolvanta-playground-scenes', 'end: 64\n'],
  ['another-page', 'not ours'],
]);
// Every song as { id, name, text, scenes }, by name, and the trash.
async function songsIn(place) {
  const lib = await tab(place.factory, place.name);
  const songs = await Promise.all((await lib.list()).map((s) => lib.load(s.id)));
  return { songs: songs.map(({ id, name, text, scenes }) => ({ id, name, text, scenes })).sort((a, b) => (a.name < b.name ? -1 : 1)),
    trash: await lib.deleted() };
}

{
  // The songs of earlier versions move over, every one; two tabs opening at once, and a third
  // start after them, give the same songs (four, and the trash); only then do the old keys go.
  const place = newPlace();
  const storage = oldSongs();
  const [dbA, dbB] = await Promise.all([openSongStore(place.factory), openSongStore(place.factory)]);
  const runs = await Promise.all([moveOldSongs(dbA, storage, { now }), moveOldSongs(dbB, storage, { now })]);
  const first = await songsIn(place);
  const again = await moveOldSongs(dbA, oldSongs(), { now });
  dbA.close();
  dbB.close();
  const second = await songsIn(place);
  const expected = [
    { id: 'c3', name: 'recovered song', text: 'bpm:100\n# its record never fitted\n', scenes: null },
    { id: 'a1', name: 'riff', text: 'bpm:125\n# riff\n', scenes: null },
    { id: 'b2', name: 'slow', text: 'bpm:90\n# slow\n', scenes: 'end: 64\nscene 0: chain\n' },
  ];
  const got = first.songs.filter((s) => s.name !== 'my song');
  const legacy = first.songs.find((s) => s.name === 'my song');
  check(JSON.stringify(got) === JSON.stringify(expected) && legacy?.text === 'bpm:80\n# the first version\'s song\n' &&
    JSON.stringify(first.trash) === JSON.stringify({ name: 'gone', text: 'bpm:70\n', scenes: null }),
  'the old songs move with their ids, names and scenes, a text without its record, the first version\'s song and the trash',
  JSON.stringify(first));
  check(runs.map((r) => r.moved).sort().join() === '0,4' && again.moved === 0 && JSON.stringify(second) === JSON.stringify(first),
    'two tabs moving at once and a later start move each song once', `${JSON.stringify(runs)} ${JSON.stringify(again)}`);
  check([...storage.items.keys()].join() === 'another-page', 'the old keys are removed once moved, and no other page\'s',
    [...storage.items.keys()].join());
}

{
  // A move whose transaction fails leaves the old keys and adds nothing; the next start moves all.
  // A song there already under its id with another text stays, the old one beside it.
  const place = newPlace();
  const storage = oldSongs();
  const db = await openSongStore(place.factory);
  const failed = await failing('records', 'quota', () => moveOldSongs(db, storage, { now }));
  const untouched = storage.items.size === oldSongs().items.size && (await contents(place.factory)).texts.length === 0;
  const later = await moveOldSongs(db, storage, { now });
  check(failed.error === 'full' && /stay where they were/.test(failed.message) && untouched && later.moved === 4,
    'a move that fails keeps every old key and writes nothing; the next one moves them', JSON.stringify({ failed, later }));
  storage.setItem('kusolvanta-playground-song/a1', 'bpm:125\n# riff, edited by an older page since\n');
  storage.setItem('kusolvanta-playground-meta/a1', JSON.stringify({ name: 'riff', rev: 5, updated: 80 }));
  const beside = await moveOldSongs(db, storage, { now });
  db.close();
  const { songs } = await songsIn(place);
  check(beside.moved === 1 && songs.find((s) => s.id === 'a1').text === 'bpm:125\n# riff\n' &&
    songs.some((s) => s.name === 'riff 2' && s.text === 'bpm:125\n# riff, edited by an older page since\n'),
  'an old song whose id is taken by another text is kept beside it', JSON.stringify(songs.map((s) => s.name)));
}

{
  // The first version's song, adopted by a later one and kept beside it, does not come twice.
  const place = newPlace();
  const storage = memoryStorage([[legacyKey, 'bpm:80\n'], ['kusolvanta-playground-song/x', 'bpm:80\n'],
    ['kusolvanta-playground-meta/x', JSON.stringify({ name: 'my song', rev: 3, updated: 1 })]]);
  const db = await openSongStore(place.factory);
  const result = await moveOldSongs(db, storage, { now });
  db.close();
  const { songs } = await songsIn(place);
  check(result.moved === 1 && songs.length === 1 && storage.items.size === 0, 'the first version\'s adopted song moves once',
    JSON.stringify(songs));
}

for (const library of opened) library.close();
report.conclude('library test');

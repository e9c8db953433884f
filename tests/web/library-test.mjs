// The playground's kept songs under node, over a storage of the test's own: two tabs saving the
// same song, a full storage, rename, duplicate, delete and restore, the earlier single song, and
// each song's scenes kept with it.
// usage: node library-test.mjs
// SPDX-License-Identifier: MIT
import { createLibrary, legacyKey, metaPrefix, scenesPrefix, textPrefix } from '../../src/playground/library.mjs';
import { makeChecks, readArguments } from './web-test-kit.mjs';

readArguments('usage: node library-test.mjs', 0);
const report = makeChecks();
const { check } = report;

// localStorage's methods over a Map; writes beyond `quota` characters throw as a browser does.
function memoryStorage(quota = Infinity) {
  const items = new Map();
  const used = () => [...items].reduce((sum, [k, v]) => sum + k.length + v.length, 0);
  return {
    items,
    get length() { return items.size; },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem(k, v) {
      const before = items.has(k) ? k.length + items.get(k).length : 0;
      if (used() - before + k.length + String(v).length > quota) {
        const error = new Error('quota');
        error.name = 'QuotaExceededError';
        throw error;
      }
      items.set(k, String(v));
    },
    removeItem: (k) => items.delete(k),
  };
}

let clock = 1000;
const now = () => clock++;

{
  // Two tabs on one storage: the second save from an old revision is refused, nothing lost.
  const storage = memoryStorage();
  const tabA = createLibrary(storage, { now });
  const tabB = createLibrary(storage, { now });
  const made = tabA.create('riff', 'bpm:125\n');
  const seenByB = tabB.load(made.id);
  const savedA = tabA.save(made.id, 'bpm:130\n', made.rev);
  const savedB = tabB.save(made.id, 'bpm:90\n', seenByB.rev);
  check(savedA.ok && savedA.rev === 2 && savedB.conflict && savedB.theirs.text === 'bpm:130\n' &&
    tabA.load(made.id).text === 'bpm:130\n',
  'a save from a revision another tab has saved over is refused and told what is stored', JSON.stringify(savedB));
  const copy = tabB.create(seenByB.name, 'bpm:90\n');
  check(copy.ok && copy.name === 'riff 2' && tabB.list().length === 2, 'the refused text kept as a copy, named apart',
    JSON.stringify(tabB.list()));
  tabA.remove(made.id);
  const afterDelete = tabB.save(made.id, 'bpm:91\n', 2);
  check(afterDelete.conflict && afterDelete.theirs === null, 'a song deleted in another tab is a conflict, not re-made');
}

{
  // A full storage: the song is not kept and the words say why; the earlier revision stays whole.
  const storage = memoryStorage(400);
  const lib = createLibrary(storage, { now });
  const made = lib.create('small', 'bpm:125\n');
  const big = lib.save(made.id, 'x'.repeat(1000), made.rev);
  const tooBig = lib.create('big', 'y'.repeat(1000));
  check(big.error === 'full' && /does not fit/.test(big.message) && /1\.0 KiB/.test(big.message) &&
    tooBig.error === 'full' && lib.load(made.id).text === 'bpm:125\n' && lib.load(made.id).rev === 1,
  'a song that does not fit is refused with the reason and the kept text is untouched', big.message);
  // A text that fits but whose record does not: no text is left without a record (unseen, eating
  // the room), however often, and a saved song's text stays the one its revision names.
  const recordsFull = memoryStorage();
  const withRecord = createLibrary(recordsFull, { now }).create('kept', 'bpm:125\n');
  const setItem = recordsFull.setItem;
  recordsFull.setItem = (k, v) => {
    if (k.startsWith(metaPrefix)) {
      const error = new Error('quota');
      error.name = 'QuotaExceededError';
      throw error;
    }
    setItem(k, v);
  };
  const edge = createLibrary(recordsFull, { now });
  const keysBefore = [...recordsFull.items.keys()].sort().join();
  const tries = [];
  for (let n = 0; n < 5; n++) {
    tries.push(edge.create('wide', 'z'.repeat(300)).error, edge.save(withRecord.id, 'w'.repeat(300), 1).error);
  }
  check(tries.every((t) => t === 'full') && [...recordsFull.items.keys()].sort().join() === keysBefore &&
    edge.load(withRecord.id).text === 'bpm:125\n',
  'a text whose record does not fit is taken back: no text without a record, the saved text as its revision names',
  `${tries} | ${[...recordsFull.items.keys()].join()}`);
  const off = createLibrary({ ...memoryStorage(), length: 0, key: () => null, getItem: () => null,
    setItem() { const e = new Error('denied'); e.name = 'SecurityError'; throw e; } }, { now });
  check(off.create('a', 'b').error === 'unavailable', 'storage turned off is told apart from a full one');
}

{
  // Rename, duplicate, delete and restore; the list newest first.
  const storage = memoryStorage();
  const lib = createLibrary(storage, { now });
  const a = lib.create('one', 'A');
  const b = lib.create('two', 'B');
  const renamed = lib.rename(a.id, 'two');
  const dup = lib.duplicate(b.id);
  check(renamed.name === 'two 2' && lib.load(a.id).rev === 1 && dup.ok && lib.load(dup.id).text === 'B' &&
    lib.list()[0].id === dup.id, 'rename keeps names apart and the revision; duplicate copies; newest first',
  JSON.stringify(lib.list().map((s) => s.name)));
  lib.remove(b.id);
  const gone = lib.load(b.id) === null && !storage.items.has(textPrefix + b.id);
  const restored = lib.restore();
  check(gone && restored.ok && lib.load(restored.id).text === 'B' && restored.name === 'two' && lib.deleted() === null,
    'a deleted song leaves storage and the last one deleted comes back');
  check(lib.rename(a.id, '   ').error === 'name', 'an empty name is refused');
}

{
  // A song's scenes: kept with it (null, the demo's own, keeps none), a new revision when only
  // they change, carried by a copy and by a restore, taken back with a text whose record does not fit.
  const storage = memoryStorage();
  const lib = createLibrary(storage, { now });
  const plain = lib.create('plain', 'bpm:125\n');
  const own = lib.create('own', 'bpm:125\n', 'end: 64\nscene 0: chain\n');
  const rescened = lib.save(own.id, 'bpm:125\n', own.rev, 'end: 64\nscene 0: spirals\n');
  const stale = lib.save(own.id, 'bpm:125\n', own.rev, 'end: 64\nscene 0: none\n');
  const dup = lib.duplicate(own.id);
  const backToDemo = lib.save(dup.id, 'bpm:125\n', dup.rev, null);
  check(lib.load(plain.id).scenes === null && !storage.items.has(scenesPrefix + plain.id) && rescened.rev === 2 &&
    stale.conflict && lib.load(own.id).scenes === 'end: 64\nscene 0: spirals\n' &&
    backToDemo.ok && lib.load(dup.id).scenes === null && !storage.items.has(scenesPrefix + dup.id),
  'a song keeps its scenes: a scenes-only save is a revision, another tab\'s older one a conflict, the demo\'s own keep no copy',
  JSON.stringify({ plain: lib.load(plain.id), own: lib.load(own.id), stale }));
  lib.remove(own.id);
  const restored = lib.restore();
  check(!storage.items.has(scenesPrefix + own.id) && lib.load(restored.id).scenes === 'end: 64\nscene 0: spirals\n',
    'a deleted song\'s scenes leave with it and come back with it');
  const setItem = storage.setItem;
  storage.setItem = (k, v) => {
    if (k.startsWith(metaPrefix)) throw Object.assign(new Error('quota'), { name: 'QuotaExceededError' });
    setItem(k, v);
  };
  const full = lib.save(restored.id, 'bpm:126\n', lib.load(restored.id).rev, 'end: 8\nscene 0: chain\n');
  storage.setItem = setItem;
  check(full.error === 'full' && lib.load(restored.id).scenes === 'end: 64\nscene 0: spirals\n' &&
    lib.load(restored.id).text === 'bpm:125\n', 'scenes whose record does not fit are taken back with the text');
}

{
  // The single song of earlier versions becomes the first song, once; its key stays.
  const storage = memoryStorage();
  storage.setItem(legacyKey, 'old');
  const lib = createLibrary(storage, { now });
  const adopted = lib.adoptLegacy();
  check(adopted.ok && lib.load(adopted.id).text === 'old' && lib.adoptLegacy() === null && storage.getItem(legacyKey) === 'old',
    'the earlier single song is adopted once and its key left for older pages');
}

report.conclude('library test');

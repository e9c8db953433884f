// The playground's "Songs" panel: which kept song is open, the list to open, rename, duplicate
// and delete, the word from another tab that saved the same song, and the room the songs take.
// SPDX-License-Identifier: MIT
import { createLibrary, moveOldSongs, nameFromFile, openSongStore } from './library.mjs';

export { nameFromFile };

const openKey = 'kusolvanta-playground-open';  // this tab's song, kept over a reload (session storage)

function sessionGet() {
  try {
    return sessionStorage.getItem(openKey);
  } catch {
    return null;
  }
}

function sessionSet(id) {
  try {
    sessionStorage.setItem(openKey, id);
  } catch {
    // A tab without session storage opens the newest song after a reload.
  }
}

function localStore() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// A size in plain words: "640 KiB", "1.2 MiB", "9.8 GiB".
function sizeWords(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let unit = 0;
  while (bytes >= 1024 && unit < units.length - 1) {
    bytes /= 1024;
    unit++;
  }
  return `${unit === 0 || bytes >= 100 ? Math.round(bytes) : bytes.toFixed(1)} ${units[unit]}`;
}

// `firstText`: the song for an empty list; `showSong(text, withUndo, scenes)` puts a song and its
// scenes in the editors (the previous ones are kept by their own song; scenes null: the demo's
// own); `getText()` and `getScenes()` read them; `status(words)`.
export function setUpLibrary({ firstText, showSong, getText, getScenes, status, textProblem = () => null }) {
  const $ = (id) => document.getElementById(id);
  let library = null;
  let current = null;     // { id, name, rev }: the song open here, null when nothing is kept
  let problem = null;     // why the text in the editor is not kept, or null
  let full = false;       // and that is for want of room
  let songCount = 0;
  let conflict = null;    // { theirs } while another tab's save waits for an answer
  // The text and scenes in the editor as this tab last kept or loaded them (or showed them, when
  // nothing is kept): what differs is not kept.
  let kept = null;
  let persisted = false;  // the browser keeps the songs until its data is cleared
  // A song's text and scenes as one value to compare (no text holds a NUL).
  const both = (text, scenes) => `${text}\0${scenes ?? '\0'}`;
  const mine = () => both(getText(), getScenes());

  // One step at a time: each reads and changes the open song, and a save must know the revision
  // the one before it made.
  let queue = Promise.resolve();
  const serial = (step) => {
    const run = queue.then(step).catch((error) => status(`the kept songs cannot be read: ${error.message}`));
    queue = run;
    return run;
  };

  async function render() {
    $('songName').value = current ? current.name : '';
    $('songName').disabled = !current;
    const songs = library ? await library.list() : [];
    songCount = songs.length;
    const list = $('songList');
    list.textContent = '';
    for (const song of songs) {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.textContent = song.name;
      button.title = `open "${song.name}" (${(song.bytes / 1024).toFixed(1)} KiB, saved ${new Date(song.updated).toLocaleString()})`;
      if (current && song.id === current.id) {
        button.setAttribute('aria-current', 'true');
        button.disabled = true;
      }
      button.addEventListener('click', () => open(song.id));
      item.append(button);
      list.append(item);
    }
    const deleted = library && await library.deleted();
    $('restoreSong').hidden = !deleted;
    if (deleted) $('restoreSong').textContent = `Restore "${deleted.name}"`;
    showRoom();
  }

  // The room the songs take and what is left, as the browser tells it.
  async function showRoom() {
    const room = $('storageRoom');
    if (!library) {
      room.textContent = 'This browser keeps no songs for the page: "Download text" keeps yours.';
      return;
    }
    let estimate = null;
    try {
      estimate = await navigator.storage.estimate();
    } catch {
      // no estimate here: only the count is said
    }
    const songs = songCount === 1 ? '1 song kept' : `${songCount} songs kept`;
    const usage = estimate && Number.isFinite(estimate.usage) && Number.isFinite(estimate.quota)
      ? `: the page uses ${sizeWords(estimate.usage)} of the browser's storage, ${sizeWords(Math.max(0, estimate.quota - estimate.usage))} left` : '';
    room.textContent = `${songs}${usage}. ` + (persisted
      ? 'The browser keeps them until its data is cleared.'
      : 'The browser may clear them when its disk runs short: "Download text" keeps a copy.');
  }

  function use(song, text = song?.text, scenes = song?.scenes ?? null) {
    current = song ? { id: song.id, name: song.name, rev: song.rev } : null;
    kept = both(text, scenes);
    if (current) sessionSet(current.id);
  }

  // A failed write: said now, and again by "See it".
  function failed(result) {
    problem = result.message;
    full = result.error === 'full';
    status(result.message);
    return false;
  }

  // Keeps the editor's text and scenes in the open song (a new one when none is open): true when
  // they are kept.
  async function keep() {
    if (!library) return failed({ message: problem });
    if (conflict) return false;
    const text = getText();
    const scenes = getScenes();
    if (current && !problem && both(text, scenes) === kept) return true;
    if (!current) {
      const made = await library.create('my song', text, scenes);
      if (!made.ok) return failed(made);
      if (problem) status(`the song is kept again, as "${made.name}"`);
      use(made, text, scenes);
      problem = null;
      await render();
      return true;
    }
    const result = await library.save(current.id, text, current.rev, scenes);
    if (result.conflict && result.theirs && both(result.theirs.text, result.theirs.scenes) === both(text, scenes)) {
      current.rev = result.theirs.rev;  // the other tab saved this very text: nothing to choose
      kept = both(text, scenes);
      return true;
    }
    if (result.conflict && result.theirs && both(text, scenes) === kept) {
      follow(result.theirs);  // a save of nothing new (a text followed before) met a newer one
      return true;
    }
    if (result.conflict) {
      askAbout(result.theirs);
      return false;
    }
    if (!result.ok) return failed(result);
    if (problem) status('the song is kept again');
    problem = null;
    current.rev = result.rev;
    kept = both(text, scenes);
    showRoom();
    return true;
  }

  // A save asked for while one waits is the same: it keeps the text as it stands when it runs.
  let saveWaiting = null;
  function save() {
    saveWaiting ||= serial(() => {
      saveWaiting = null;
      return keep();
    });
    return saveWaiting;
  }

  // Another tab saved or deleted the open song: this tab's edits are not saved over it until the
  // musician chooses.
  function askAbout(theirs) {
    conflict = { theirs };
    $('conflictText').textContent = theirs
      ? `Another tab saved "${current.name}" too. Load its version (Ctrl+Z brings yours back), or keep yours as a copy?`
      : `Another tab deleted "${current.name}". Keep this text as a song of its own?`;
    $('loadTheirs').hidden = !theirs;
    $('conflict').hidden = false;
    status('this song changed in another tab: its edits here are not saved until you choose');
  }

  // Nothing unsaved here: this tab takes the other's save, which Ctrl+Z takes back.
  function follow(theirs) {
    use(theirs);
    showSong(theirs.text, true, theirs.scenes);
    status(`"${theirs.name}" as another tab saved it (Ctrl+Z brings this tab's back)`);
  }

  function settle() {
    conflict = null;
    $('conflict').hidden = true;
  }

  const loadTheirs = () => serial(async () => {
    const theirs = conflict && conflict.theirs && await library.load(conflict.theirs.id);
    settle();
    if (!theirs) return;
    use(theirs);
    showSong(theirs.text, true, theirs.scenes);
    await render();
    status(`"${theirs.name}" as the other tab saved it`);
  });

  const keepMine = () => serial(async () => {
    settle();
    const text = getText();
    const scenes = getScenes();
    const made = await library.create(current ? current.name : 'my song', text, scenes);
    if (!made.ok) return failed(made);
    use(made, text, scenes);
    problem = null;
    await render();
    status(`your text is kept as "${made.name}"`);
  });

  // Before another song is shown: the open one kept, or, while another tab's save waits for an
  // answer, this tab's text kept as a copy (unless it is the same). False when the text could not
  // be kept: it must then stay in the editor, with its undo.
  async function putAway() {
    if (!library) return true;  // nothing is ever kept here: the next song comes with undo
    if (conflict) {
      if (!conflict.theirs || both(conflict.theirs.text, conflict.theirs.scenes) !== mine()) {
        const made = await library.create(current ? current.name : 'my song', getText(), getScenes());
        if (!made.ok) return failed(made);
        status(`your text is kept as "${made.name}"`);
      }
      settle();
      kept = mine();
      return true;
    }
    return (!problem && mine() === kept) || keep();
  }

  // The open text put away around `step` (the reads or writes that bring the next song): what was
  // typed while it ran is put away too. Gives what the step gave, or null with the reason said when
  // the open text could not be kept (and so stays open).
  async function around(what, step) {
    const refused = () => {
      status(`Your edits here could not be kept (${full ? 'the storage is full' : 'the storage refused them'}), so ${what} is not opened: ` +
        '"Download text" keeps them, or deleting a song you no longer need makes room; then try again.');
      return null;
    };
    if (!await putAway()) return refused();
    const result = await step();
    return await putAway() ? result : refused();
  }

  // Shows song `id`, the open one put away first.
  const open = (id) => serial(async () => {
    const song = await around('that song', () => library.load(id));
    if (song === null) return render();
    if (!song) {
      await render();
      return status('that song is no longer kept (deleted in another tab?)');
    }
    settle();
    use(song);
    showSong(song.text, false, song.scenes);
    await render();
    status(`opened "${song.name}"`);
  });

  // A text from outside (a link, a file, the demo's song) as a new song, with `scenes` (null: the
  // demo's own): nothing kept is replaced. { name, kept } once shown (kept: it is kept as that
  // song), or null when the open text could not be kept (and so stays, with its undo).
  function openAsNew(name, text, what = 'the new song', scenes = null) {
    return serial(async () => {
      if (!library) {
        showSong(text, true, scenes);
        use(null, text, scenes);
        status(`${problem} (Ctrl+Z brings back the text before)`);
        return { name, kept: false };
      }
      const made = await around(what, () => library.create(name, text, scenes));
      if (made === null) return null;
      if (made.ok) {
        use(made, text, scenes);
        problem = null;
      } else {
        use(null, text, scenes);
        failed(made);
      }
      showSong(text, false, scenes);
      await render();
      return { name: made.ok ? made.name : name, kept: made.ok };
    });
  }

  $('songName').addEventListener('change', () => serial(async () => {
    if (!current) return;
    const result = await library.rename(current.id, $('songName').value);
    if (result.ok) {
      current.name = result.name;
      status(`renamed "${result.name}"`);
    } else {
      status(result.message);
    }
    await render();
  }));
  $('newSong').addEventListener('click', () => { openAsNew('untitled', firstText.blank); });
  $('duplicateSong').addEventListener('click', async () => {
    const made = await openAsNew(current ? `${current.name} copy` : 'my song', getText(), 'the copy', getScenes());
    if (made?.kept) status(`the copy "${made.name}" is open`);
  });
  // The open song is put away first, so that Restore brings back what the editor shows. When that
  // cannot be (the storage is full), the song as last kept is deleted and the editor's text stays,
  // not kept: nothing typed is dropped, and the room the delete frees may keep it at the next save.
  $('deleteSong').addEventListener('click', () => serial(async () => {
    if (!current) return;
    const putAside = await putAway();
    const removed = await library.remove(current.id);
    if (!removed.ok) return status(removed.message);
    const name = current.name;
    current = null;
    settle();
    if (!putAside) {
      await render();
      return status(`deleted "${name}" ("Restore" brings back its last kept version); your edits here are not kept yet: ` +
        '"Download text" keeps them');
    }
    problem = null;
    const next = (await library.list())[0];
    const song = next && await library.load(next.id);
    if (song) {
      use(song);
      showSong(song.text, false, song.scenes);
    } else {
      const made = await library.create('my song', firstText.blank);
      if (made.ok) use(made, firstText.blank, null);
      else use(null, firstText.blank, null);
      showSong(firstText.blank, false, null);
    }
    await render();
    status(`deleted "${name}" ("Restore" brings it back)`);
  }));
  $('restoreSong').addEventListener('click', () => serial(async () => {
    const restored = await around('the deleted song', async () => {
      const made = await library.restore();
      return made.ok ? library.load(made.id) : made;
    });
    if (restored === null) return;
    if (!restored.text) {
      await render();
      return status(restored.message);
    }
    settle();
    use(restored);
    showSong(restored.text, false, restored.scenes);
    await render();
    status(`restored "${restored.name}"`);
  }));
  $('loadTheirs').addEventListener('click', loadTheirs);
  $('keepMine').addEventListener('click', keepMine);

  // Another tab wrote song `id`.
  const heard = (id) => serial(async () => {
    if (current && id === current.id && !conflict) {
      const stored = await library.load(id);
      const theirs = stored && both(stored.text, stored.scenes);
      if (!stored) {
        askAbout(null);
      } else if (stored.rev === current.rev && theirs === kept) {
        current.name = stored.name;  // renamed there
      } else if (mine() === theirs) {
        use(stored);
      } else if (mine() === kept) {
        follow(stored);
      } else {
        askAbout(stored);
      }
    }
    await render();
  });

  // The song this tab had open, else the newest, else the demo's, after the songs of earlier
  // versions are moved over: { text, scenes } (scenes null: the demo's own).
  let startProblem = null;
  const start = () => serial(async () => {
    const demo = { text: firstText.demo, scenes: null };
    let db;
    try {
      db = await openSongStore();
      library = createLibrary(db);
    } catch (error) {
      problem = `this browser keeps nothing for the page (${error.message || error.name}), so the song is not kept here: ` +
        '"Download text" keeps it';
      use(null, demo.text, demo.scenes);
      await render();
      return demo;
    }
    library.watch(heard);
    // Asked once a visit, not waited for (a browser may ask the musician); the answer only
    // changes what the panel says.
    if (navigator.storage && navigator.storage.persist) {
      navigator.storage.persisted().then((yes) => yes || navigator.storage.persist()).then((yes) => {
        persisted = yes;
        showRoom();
      }, () => {});
    }
    const storage = localStore();
    const move = storage ? await moveOldSongs(db, storage) : { moved: 0 };
    const last = sessionGet();
    let song = last && await library.load(last);
    if (!song) {
      const newest = (await library.list())[0];
      song = newest && await library.load(newest.id);
    }
    // A kept text that cannot be a song (another version of the page may have left it) stays
    // kept but is not opened: the demo's song is shown, kept as a new song once it is sent.
    startProblem = song ? textProblem(song.text) : null;
    if (song && startProblem) {
      use(null, demo.text, demo.scenes);
      song = null;
    } else if (song) {
      use(song);
    } else {
      const made = await library.create('my song', demo.text);
      if (made.ok) use(made, demo.text, null);
      else {
        use(null, demo.text, null);
        failed(made);
      }
    }
    await render();
    if (move.error) status(move.message);
    else if (move.moved > 0) status(`${move.moved === 1 ? 'the song' : `${move.moved} songs`} an earlier version of the page kept ` +
      'in the local storage now kept in the browser\'s database, where there is more room');
    return song ? { text: song.text, scenes: song.scenes } : demo;
  });

  return {
    start,
    // Why the song kept from before was not opened, or null.
    startProblem: () => startProblem,
    save,
    openAsNew,
    // The open song's id, which the demo's page reads it (and its scenes) by, or the reason there
    // is none.
    seeItSong: () => (conflict ? { reason: 'this song changed in another tab: choose which version to keep first' }
      : current && !problem ? { id: current.id } : { reason: problem || 'the song is not kept yet' }),
    current: () => current,
  };
}

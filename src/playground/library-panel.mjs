// The playground's "Songs" panel: which kept song is open, the list to open, rename, duplicate
// and delete, and the word from another tab that saved the same song.
// SPDX-License-Identifier: MIT
import { createLibrary, textPrefix, nameFromFile } from './library.mjs';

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

// `firstText`: the song for an empty list; `showSong(text, withUndo, scenes)` puts a song and its
// scenes in the editors (the previous ones are kept by their own song; scenes null: the demo's
// own); `getText()` and `getScenes()` read them; `status(words)`.
export function setUpLibrary({ firstText, showSong, getText, getScenes, status, textProblem = () => null }) {
  const $ = (id) => document.getElementById(id);
  const storage = localStore();
  const library = storage ? createLibrary(storage) : null;
  let current = null;     // { id, name, rev }: the song open here, null when nothing is kept
  let problem = library ? null : 'this browser keeps nothing for the page, so the song is not kept here: "Download text" keeps it';
  let conflict = null;    // { theirs } while another tab's save waits for an answer
  let kept = null;        // the open song's text and scenes as this tab last kept or loaded them: what differs is unsaved
  // A song's text and scenes as one value to compare (no text holds a NUL).
  const both = (text, scenes) => `${text}\0${scenes ?? '\0'}`;
  const mine = () => both(getText(), getScenes());

  function render() {
    $('songName').value = current ? current.name : '';
    $('songName').disabled = !current;
    const list = $('songList');
    list.textContent = '';
    for (const song of library ? library.list() : []) {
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
    const deleted = library && library.deleted();
    $('restoreSong').hidden = !deleted;
    if (deleted) $('restoreSong').textContent = `Restore "${deleted.name}"`;
  }

  function use(song, text = song?.text, scenes = song?.scenes ?? null) {
    current = song ? { id: song.id, name: song.name, rev: song.rev } : null;
    kept = song ? both(text, scenes) : null;
    if (current) sessionSet(current.id);
    render();
  }

  // A failed write: said now, and again by "See it".
  function failed(result) {
    problem = result.message;
    status(result.message);
    return false;
  }

  // Saves the editor's text and the scenes into the open song: true when they are kept.
  function save(text, scenes = getScenes()) {
    if (!library) return failed({ message: problem });
    if (conflict) return false;
    if (!current) {
      const made = library.create('my song', text, scenes);
      if (!made.ok) return failed(made);
      use(made, text, scenes);
      problem = null;
      return true;
    }
    const result = library.save(current.id, text, current.rev, scenes);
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
    return true;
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

  function loadTheirs() {
    const theirs = conflict && conflict.theirs && library.load(conflict.theirs.id);
    settle();
    if (!theirs) return;
    use(theirs);
    showSong(theirs.text, true, theirs.scenes);
    status(`"${theirs.name}" as the other tab saved it`);
  }

  function keepMine() {
    settle();
    const text = getText();
    const made = library.create(current ? current.name : 'my song', text, getScenes());
    if (!made.ok) return failed(made);
    use(made, text, getScenes());
    status(`your text is kept as "${made.name}"`);
    return true;
  }

  // Before another song is shown: the open one saved, or, while another tab's save waits for an
  // answer, this tab's text kept as a copy (unless it is the same). False when the text could not
  // be kept: it must then stay in the editor.
  function putAway() {
    if (!library) return true;  // nothing is ever kept here, and the page has said so
    const text = getText();
    if (conflict) {
      if (!conflict.theirs || both(conflict.theirs.text, conflict.theirs.scenes) !== mine()) {
        const made = library.create(current ? current.name : 'my song', text, getScenes());
        if (!made.ok) return false;
        status(`your text is kept as "${made.name}"`);
      }
      settle();
      return true;
    }
    // No song open: deleted (its text is in the trash), or one whose keeping failed, tried again.
    return current || problem ? save(text) : true;
  }

  // What is said when the open text could not be kept and so stays open.
  const notPutAway = (what) => {
    status(`Your edits here could not be kept (the storage is full), so ${what} is not opened: ` +
      '"Download text" keeps them, or deleting a song you no longer need makes room; then try again.');
    return null;
  };

  // Saves what is open, then shows song `id`.
  function open(id) {
    if (!putAway()) return notPutAway('that song');
    const song = library.load(id);
    if (!song) {
      render();
      return status('that song is no longer kept (deleted in another tab?)');
    }
    settle();
    use(song);
    showSong(song.text, false, song.scenes);
    status(`opened "${song.name}"`);
  }

  // A text from outside (a link, a file, the demo's song) as a new song, with `scenes` (null: the
  // demo's own): nothing kept is replaced. Its name, or null when the open text could not be kept
  // (and so stays, with its undo).
  function openAsNew(name, text, what = 'the new song', scenes = null) {
    if (!putAway()) return notPutAway(what);
    if (library) {
      const made = library.create(name, text, scenes);
      if (made.ok) {
        use(made, text, scenes);
        problem = null;
      } else {
        use(null);
        failed(made);
      }
    }
    showSong(text, false, scenes);
    return current ? current.name : name;
  }

  $('songName').addEventListener('change', () => {
    if (!current) return;
    const result = library.rename(current.id, $('songName').value);
    if (result.ok) {
      current.name = result.name;
      status(`renamed "${result.name}"`);
    } else {
      status(result.message);
    }
    render();
  });
  $('newSong').addEventListener('click', () => { openAsNew('untitled', firstText.blank); });
  $('duplicateSong').addEventListener('click', () => {
    const name = current ? `${current.name} copy` : 'my song';
    const made = openAsNew(name, getText(), 'the copy', getScenes());
    if (made !== null) status(`the copy "${made}" is open`);
  });
  $('deleteSong').addEventListener('click', () => {
    if (!current) return;
    const removed = library.remove(current.id);
    if (!removed.ok) return failed(removed);
    const name = current.name;
    current = null;
    settle();
    const next = library.list()[0];
    if (next) {
      const song = library.load(next.id);
      use(song);
      showSong(song.text, false, song.scenes);
    } else {
      openAsNew('my song', firstText.blank);
    }
    status(`deleted "${name}" ("Restore" brings it back)`);
  });
  $('restoreSong').addEventListener('click', () => {
    if (!putAway()) return notPutAway('the deleted song');
    const restored = library.restore();
    if (!restored.ok) return failed(restored);
    const song = library.load(restored.id);
    use(song);
    showSong(song.text, false, song.scenes);
    status(`restored "${song.name}"`);
  });
  $('loadTheirs').addEventListener('click', loadTheirs);
  $('keepMine').addEventListener('click', keepMine);
  window.addEventListener('storage', (event) => {
    if (!library || (event.storageArea && event.storageArea !== storage)) return;
    const id = library.changedSong(event.key);
    if (current && id === current.id && !conflict) {
      const stored = library.load(id);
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
    render();
  });

  // The song this tab had open, else the newest, else the earlier page's single song, else the
  // demo's: { text, scenes } (scenes null: the demo's own).
  let startProblem = null;
  function start() {
    const demo = { text: firstText.demo, scenes: null };
    if (!library) {
      render();
      return demo;
    }
    const song = library.load(sessionGet() || '') || (library.list()[0] && library.load(library.list()[0].id));
    // A kept text that cannot be a song (another version of the page may have left it) stays
    // kept but is not opened: the demo's song is shown, kept as a new song once it is sent.
    startProblem = song ? textProblem(song.text) : null;
    if (song && startProblem) {
      render();
      return demo;
    }
    if (song) {
      use(song);
      return { text: song.text, scenes: song.scenes };
    }
    const adopted = library.adoptLegacy();
    if (adopted && adopted.ok) {
      use(library.load(adopted.id));
      return { text: library.load(current.id).text, scenes: null };
    }
    const made = library.create('my song', firstText.demo);
    if (made.ok) use(made, firstText.demo);
    else failed(made);
    render();
    return demo;
  }

  return {
    start,
    // Why the song kept from before was not opened, or null.
    startProblem: () => startProblem,
    save,
    openAsNew,
    // The key the demo's page reads the open song from, or the reason there is none.
    seeItKey: () => (current && !problem ? { key: textPrefix + current.id } : { reason: problem || 'the song is not kept yet' }),
    current: () => current,
  };
}

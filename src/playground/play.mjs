// The song playground's page: its parts (the editors, the versions sent to the audio worker,
// playback, the tracks, the exports, the kept songs, the scenes and the picture) wired together,
// with the controls and keys that drive them.
// SPDX-License-Identifier: MIT
import { ChangeSet, EditorState } from '@codemirror/state';
import { isolateHistory } from '@codemirror/commands';
import embeddedSong from '../../data/song.txt';
import blankSong from './songs/blank.txt';
import arpeggioSong from './songs/arpeggio.txt';
import drumsSong from './songs/drums.txt';
import slideSong from './songs/slide.txt';
import { createEditor, rehighlight, startAfresh } from './editor.mjs';
import { setUpLibrary } from './library-panel.mjs';
import { createLibrary, openSongStore } from './library.mjs';
import { readHelp, songHelp } from './song-help.mjs';
import { narrowScreen } from './narrow-screen.mjs';
import { songTextProblem, songHighlighting } from './songtext.mjs';
import { demoScenes } from './play-scenes.mjs';
import { readSceneHelp } from './scene-editor.mjs';
import { setUpScenes } from './scenes-panel.mjs';
import { createStatus, describe } from './status.mjs';
import { showProblems } from './problems.mjs';
import { createVersions } from './versions.mjs';
import { createTransport } from './transport.mjs';
import { createHeardView } from './heard-view.mjs';
import { createTracksPanel } from './tracks-panel.mjs';
import { createExports } from './exports.mjs';
import { createSongLinks } from './song-links.mjs';

const checkDelayMs = 100;      // the pause in typing after which a version is checked and played
const refusalDelayMs = 600;    // a refusal is shown once typing has paused this long (a word half typed is no news)

const $ = (id) => document.getElementById(id);
const statusLine = createStatus($('status'));
const status = statusLine.say;
const text = () => view.state.doc.toString();
let scenes = null;  // the scenes panel (scenes-panel.mjs), made after the song's editor

// Everything the page will need is loaded now, so that it goes on working offline: the audio
// worker, a second one for WAV files (away from the sound) and the audio output's code.
const worker = new Worker('play-worker.js');
const wavWorker = new Worker('play-worker.js');
const flacWorker = new Worker('play-flac.js');
const workletUrl = fetch('play-worklet.js').then((response) => response.blob()).then((blob) => URL.createObjectURL(blob));

const tracks = createTracksPanel($('tracks'), (mask) => worker.postMessage({ type: 'mute', mask }));
const versions = createVersions({
  text,
  isPlaying: () => transport.playing(),
  send(id, songText) {
    library.save();
    scenes.showFlashChoice();
    worker.postMessage({ type: 'song', id, text: songText });
  },
  problems(version, check) {
    showProblems(view, $('problems'), version, check.error, check.warnings);
    const playing = transport.playing();
    if (check.error) status(`${describe(check.error)}${playing ? ' (the song as it was plays on)' : ''}`, true);
    else if (playing) status('the new version takes over as soon as it is ready');
    else if (statusLine.aboutText()) status('the song has no problem now: Ctrl+Enter or Play plays it');
  },
  status,
  pauseMs: checkDelayMs,
  refusalPauseMs: refusalDelayMs,
});

// The songs kept in the browser, each with its scenes; a text from outside opens as a new song.
const library = setUpLibrary({
  firstText: { demo: embeddedSong, blank: blankSong },
  getText: text,
  // null: the demo's own scenes, which a song does not keep a copy of.
  getScenes: () => scenes.kept(),
  status,
  textProblem: songTextProblem,
  // Another song in the editor, sent as a new version, and its scenes. `withUndo`: the same song's
  // text from elsewhere, which Ctrl+Z takes back.
  showSong(songText, withUndo = false, songScenes = null) {
    const changes = ChangeSet.of({ from: 0, to: view.state.doc.length, insert: songText }, view.state.doc.length);
    scenes.show(songScenes ?? demoScenes, withUndo);
    if (withUndo) {
      // One undo step of its own, not joined to the typing just before it.
      view.dispatch({ changes, annotations: isolateHistory.of('full') });
      return;
    }
    startAfresh(view, songText);
    versions.edited(changes);
    tracks.clear();
  },
});

// The text engine: what each field of a line is, for the editors (the picture's engine has it; null
// until it has loaded).
const engineWords = () => scenes?.words() ?? null;

// The kept song is read from the browser's database while the page loads: the editors are empty
// and take no edit until it is shown.
let songShown = false;
// The page's keys: the editors' keymaps take them first (where their own defaults would take
// Ctrl+Enter), and the page takes them wherever else the focus is. Alt+A and Ctrl+Shift+Enter act
// at the song editor's cursor, which stays where it was.
const pageKeys = [
  { key: 'Mod-Shift-Enter', run: () => transport.playFromCursor() },
  { key: 'Mod-Enter', run: () => transport.togglePlay() },
  { key: 'Alt-l', run: () => transport.toggleLoop() },
  { key: 'F1', run: () => showHelp() },
  { key: 'Alt-a', run: () => songExports.audition() },
];
const view = createEditor({
  parent: $('editor'),
  doc: '',
  keys: pageKeys,
  edited: (update) => versions.edited(update.changes),
  refused: (reason) => status(`${reason[0].toUpperCase()}${reason.slice(1)}: the text is left as it was.`),
  extra: [songHelp(() => helpTerms, engineWords), narrowScreen(),
    EditorState.transactionFilter.of((tr) => (songShown || !tr.docChanged ? tr : []))],
  highlighting: songHighlighting(engineWords),
});

// ---- playback and what is heard ----

const transport = createTransport({
  worker,
  workletUrl,
  versions,
  view,
  status,
  started() {
    heardView.started();
    scenes.restart();  // the picture starts anew with the run
  },
  stopped: () => heardView.stopped(),
  heard(info) {
    heardView.heard(info);
    scenes.heardBuffer(info.peak);
    if (info.jumped) status(`playing from row ${info.row}`);
    versions.heard(info);
  },
});
const heardView = createHeardView({ view, versions, tracks, now: transport.heardNow });

// ---- the scenes and the picture ----

scenes = setUpScenes({
  doc: demoScenes,
  keys: pageKeys,
  help: () => sceneHelpTerms,
  status,
  statusAboutText: statusLine.aboutText,
  pauseMs: checkDelayMs,
  refusalPauseMs: refusalDelayMs,
  saved: () => library.save(),
  ownTexts: (sceneText) => sceneText === demoScenes && text() === embeddedSong,
  heard: transport.heardNow,
});

scenes.loaded.then(() => rehighlight(view));

// A phone shows one editor at a time.
for (const [tab, onScenes] of [['tabSong', false], ['tabScenes', true]]) {
  $(tab).addEventListener('click', () => {
    $('main').classList.toggle('sceneTab', onScenes);
    $('tabSong').setAttribute('aria-selected', String(!onScenes));
    $('tabScenes').setAttribute('aria-selected', String(onScenes));
    (onScenes ? scenes.view : view).focus();
  });
}

// ---- files, links and exports ----

// The open song's name as the name field shows it: a rename just made may still be on its way to
// the storage when a file or a link takes the name.
const songName = () => $('songName').value.trim() || library.current()?.name || '';
const links = createSongLinks({ library, text, scenesText: () => scenes.text(), songName, status });
const songExports = createExports({ wavWorker, flacWorker, view, words: engineWords, tracks, versions, library,
  scenesText: () => scenes.text(), songName, status });

// ---- help: the manual, made into the page's help at build time ----

let helpTerms = new Map();  // the manual's definitions, for the editor's hover help
let sceneHelpTerms = new Map();  // and the scene format's, for the scenes editor's
const helpPage = (name) => fetch(name).then((response) => {
  if (!response.ok) throw new Error(`${name}: ${response.status}`);
  return response.text();
});
const helpLoaded = Promise.all([helpPage('play-help.html'), helpPage('play-scenes-help.html')]).then(([song, sceneHelp]) => {
  $('helpText').innerHTML = song;
  helpTerms = readHelp($('helpText'));
  $('sceneHelpText').innerHTML = sceneHelp;
  sceneHelpTerms = readSceneHelp($('sceneHelpText'));
});

// The manual of the editor in use: the song's, or from the scenes' editor the scenes' word and manual.
let helpFrom = null;  // the editor the help was opened from, which has the focus back
function showHelp() {
  const fromScenes = scenes.view.hasFocus || $('main').classList.contains('sceneTab');
  if (!$('help').open) {
    helpFrom = fromScenes ? scenes.view : view;
    $('help').showModal();
  }
  $('helpText').focus({ preventScroll: true });
  if (fromScenes) $('sceneHelpIntro').scrollIntoView();
  else $('helpBody').scrollTop = 0;
}
$('showHelp').addEventListener('click', showHelp);
$('closeHelp').addEventListener('click', () => $('help').close());
$('help').addEventListener('close', () => (helpFrom || view).focus());

// ---- the start ----

// Short songs to start from, each opened as a new song.
const examples = { blank: ['untitled', blankSong], arpeggio: ['arpeggio', arpeggioSong], drums: ['drums', drumsSong],
  slide: ['slide', slideSong] };
$('openExample').addEventListener('click', async () => {
  const [name, exampleText] = examples[$('example').value];
  const made = await library.openAsNew(name, exampleText, 'the example');
  if (made?.kept) status(`the example "${made.name}" is open`);
});
const songStarted = library.start().then((started) => {
  const { text: startText, scenes: startScenes } = started ?? { text: embeddedSong, scenes: null };
  startAfresh(view, startText);
  scenes.show(startScenes ?? demoScenes, false);
  songShown = true;
  if (library.startProblem()) status(`The kept song was not loaded (${library.startProblem()}); the demo's song is shown.`);
});

const workerReady = (w) => new Promise((resolve) => {
  w.addEventListener('message', function ready({ data }) {
    if (data.type !== 'ready') return;
    w.removeEventListener('message', ready);
    resolve();
  });
});
Promise.all([workerReady(worker), workerReady(wavWorker), workletUrl, helpLoaded, scenes.loaded, songStarted]).then(() => {
  versions.send();
  window.playground.ready = true;
  if (/loading/.test(statusLine.text())) status('ready: Ctrl+Enter plays');
}, (error) => status(`the playground could not load: ${error.message}`));

// A worker that fails (its engine out of memory, a message it cannot read) says so in one
// sentence, and the buttons waiting for it are free again.
function workerFailed(what) {
  return (event) => {
    if (event.preventDefault) event.preventDefault();
    if (what === 'wav') songExports.wavFailed();
    else if (transport.playing()) transport.stop();
    status(`The ${what === 'wav' ? 'WAV file' : 'sound'} failed: ${event.message || 'the page\'s worker stopped'}.`);
  };
}
for (const [w, what] of [[worker, 'sound'], [wavWorker, 'wav']]) {
  w.addEventListener('error', workerFailed(what));
  w.addEventListener('messageerror', workerFailed(what));
}

worker.onmessage = ({ data }) => {
  if (data.type === 'checked') {
    if (versions.checked(data) && !data.error && !transport.playing()) tracks.show(data.played - 1);
  } else if (data.type === 'progress') {
    transport.progress(data);
  } else if (data.type === 'row-at') {
    transport.rowFound(data);
  } else if (data.type === 'refused') {
    transport.stop();
    status(`cannot play: ${describe(data.error)}`, true);
  } else if (data.type === 'buffer') {
    transport.buffer(data);
    if (window.playground.captured) window.playground.captured.push(data);
  }
};

// ---- controls ----

$('play').addEventListener('click', transport.togglePlay);
$('fromCursor').addEventListener('click', transport.playFromCursor);
$('loop').addEventListener('change', transport.sendLoop);
for (const id of ['loopFrom', 'loopTo']) $(id).addEventListener('change', () => { if ($('loop').checked) transport.sendLoop(); });
$('copyLink').addEventListener('click', links.copyLink);
$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', () => { links.openFile($('file').files[0]); $('file').value = ''; });
$('saveText').addEventListener('click', songExports.saveText);
$('saveWav').addEventListener('click', songExports.saveWav);
$('saveFlac').addEventListener('click', songExports.saveFlac);
$('seeIt').addEventListener('click', songExports.seeIt);
$('downloadDemo').addEventListener('click', songExports.downloadDemo);
$('reset').addEventListener('click', () => links.openAsNew(embeddedSong, 'the demo\'s own song', 'demo\'s song'));

// The key `chord` names is held ("Mod-Shift-Enter", "Alt-l", "F1"): Shift counts only where the
// chord names it, and a letter by its place (Alt+L types another letter on some layouts).
function pressed(e, chord) {
  const parts = chord.split('-');
  const key = parts.pop();
  const mod = e.ctrlKey || e.metaKey;
  return mod === parts.includes('Mod') && e.altKey === parts.includes('Alt') && (e.shiftKey || !parts.includes('Shift')) &&
    (key.length === 1 ? e.code === `Key${key.toUpperCase()}` : e.key === key);
}
document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented) return;
  const action = pageKeys.find(({ key }) => pressed(e, key));
  if (!action) return;
  e.preventDefault();  // F1: not the browser's own help
  action.run();
});
const editorBox = $('editor');
editorBox.addEventListener('dragover', (e) => { e.preventDefault(); editorBox.classList.add('dropping'); });
editorBox.addEventListener('dragleave', () => editorBox.classList.remove('dropping'));
editorBox.addEventListener('drop', (e) => {
  e.preventDefault();
  editorBox.classList.remove('dropping');
  links.openFile(e.dataTransfer.files[0]);
});
window.addEventListener('hashchange', links.openLinked);

// What the tests read and drive.
window.playground = {
  ready: false,    // the worker has its engine
  view,
  captured: null,  // set to [] to keep every buffer's bytes
  capture(on) {
    this.captured = on ? [] : null;
    worker.postMessage({ type: 'capture', on });
  },
  latencies: versions.latencies,
  changesHeard: versions.changesHeard,
  scenesView: scenes.view,
  sceneLatencies: scenes.latencies,
  scenesTaken: scenes.taken,
  sceneLineDrawn: scenes.sceneLineDrawn,
  sceneLineMarked: scenes.sceneLineMarked,
  picturePixels: scenes.pixels,
  state: () => ({ playing: transport.playing(), liveId: versions.liveId(), sentId: versions.sentId(),
    heardSeq: transport.heardSeq(), underruns: transport.underruns(), clippedTotal: heardView.clipped(),
    info: transport.heardNow().info || null, text: text() }),
  // The kept songs, read afresh: [{ id, name, rev, text, scenes }], the newest first.
  songs: async () => {
    const other = createLibrary(await openSongStore(), { channel: null });
    const songs = await Promise.all((await other.list()).map((song) => other.load(song.id)));
    other.close();
    return songs;
  },
  // The kept songs as another tab has them: its writes reach this tab as another tab's do.
  anotherTab: async () => createLibrary(await openSongStore()),
};

songStarted.then(links.openLinked);

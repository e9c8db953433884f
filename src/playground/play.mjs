// The song playground's page: the controls, the versions of the song and what is heard, over the
// audio worker; the scenes and the picture of what is heard, over the picture engine.
// SPDX-License-Identifier: MIT
import { ChangeSet, EditorState } from '@codemirror/state';
import { setDiagnostics } from '@codemirror/lint';
import { isolateHistory } from '@codemirror/commands';
import embeddedSong from '../../data/song.txt';
import blankSong from './songs/blank.txt';
import { createEditor, markHeard, rehighlight, startAfresh } from './editor.mjs';
import { setUpLibrary, nameFromFile } from './library-panel.mjs';
import { createLibrary, openSongStore } from './library.mjs';
import { readHelp, songHelp } from './song-help.mjs';
import { auditionSong } from './audition.mjs';
import { narrowScreen } from './narrow-screen.mjs';
import { createEditWatch } from './edit-watch.mjs';
import { byteColumns } from './words.mjs';
import arpeggioSong from './songs/arpeggio.txt';
import drumsSong from './songs/drums.txt';
import slideSong from './songs/slide.txt';
import { packSong, unpackSong, maxSongBytes, maxSongSize, songTextProblem, songHighlighting } from './songtext.mjs';
import { demoScenes, scenesFromLink, scenesLinkPart, demoFile } from './play-scenes.mjs';
import { readSceneHelp } from './scene-editor.mjs';
import { setUpScenes } from './scenes-panel.mjs';
import { deviceRate as sampleRate, deviceBufferFrames as bufferFrames, channelSlots, rowsPerBar } from 'kusolvanta-constants';

const checkDelayMs = 100;      // the pause in typing after which a version is checked and played
const refusalDelayMs = 600;    // a refusal is shown once typing has paused this long (a word half typed is no news)

const $ = (id) => document.getElementById(id);
let scenes = null;  // the scenes panel (scenes-panel.mjs), made after the song's editor
// `aboutText`: a refusal of the text in the editor, which a good version of it takes back.
let statusAboutText = false;
const status = (text, aboutText = false) => {
  $('status').textContent = text;
  statusAboutText = aboutText;
};

// The songs kept in the browser, each with its scenes; a text from outside opens as a new song.
const library = setUpLibrary({
  firstText: { demo: embeddedSong, blank: blankSong },
  getText: () => view.state.doc.toString(),
  // null: the demo's own scenes, which a song does not keep a copy of.
  getScenes: () => scenes.kept(),
  status,
  textProblem: songTextProblem,
  // Another song in the editor, sent as a new version, and its scenes. `withUndo`: the same song's
  // text from elsewhere, which Ctrl+Z takes back.
  showSong(text, withUndo = false, songScenes = null) {
    const changes = ChangeSet.of({ from: 0, to: view.state.doc.length, insert: text }, view.state.doc.length);
    scenes.show(songScenes ?? demoScenes, withUndo);
    if (withUndo) {
      // One undo step of its own, not joined to the typing just before it.
      view.dispatch({ changes, annotations: isolateHistory.of('full') });
      return;
    }
    startAfresh(view, text);
    edited({ changes });
    // Mute and solo belong to the song they were set for.
    muted.clear();
    soloed.clear();
    trackCount = -1;
    sendMutes();
  },
});

// The text engine: what each field of a line is, for the editors (the picture's engine has it; null
// until it has loaded).
const engineWords = () => scenes?.words() ?? null;

// The kept song is read from the browser's database while the page loads: the editors are empty
// and take no edit until it is shown.
let songShown = false;
const pageKeys = [
  { key: 'Mod-Enter', run: () => togglePlay() },
  { key: 'Mod-Shift-Enter', run: () => playFromCursor() },
  { key: 'Alt-l', run: () => toggleLoop() },
  { key: 'F1', run: () => showHelp() },
  { key: 'Alt-a', run: () => audition() },
];
const view = createEditor({
  parent: $('editor'),
  doc: '',
  keys: pageKeys,
  edited,
  refused: (reason) => status(`${reason[0].toUpperCase()}${reason.slice(1)}: the text is left as it was.`),
  extra: [songHelp(() => helpTerms, engineWords), narrowScreen(),
    EditorState.transactionFilter.of((tr) => (songShown || !tr.docChanged ? tr : []))],
  highlighting: songHighlighting(engineWords),
});

// ---- the scenes and the picture ----

let heardAt = 0;  // when the output began the buffer heard
scenes = setUpScenes({
  doc: demoScenes,
  keys: pageKeys,
  help: () => sceneHelpTerms,
  status,
  statusAboutText: () => statusAboutText,
  pauseMs: checkDelayMs,
  refusalPauseMs: refusalDelayMs,
  saved: () => library.save(),
  ownTexts: (sceneText) => sceneText === demoScenes && view.state.doc.toString() === embeddedSong,
  heard: () => ({ info: bufferInfo.get(heardSeq), at: heardAt, playing }),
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

// ---- help: the manual, made into the page's help at build time ----

let helpTerms = new Map();  // the manual's definitions, for the editor's hover help
let sceneHelpTerms = new Map();  // and the scene format's, for the scenes editor's
const helpPage = (name) => fetch(name).then((response) => {
  if (!response.ok) throw new Error(`${name}: ${response.status}`);
  return response.text();
});
const helpLoaded = Promise.all([helpPage('play-help.html'), helpPage('play-scenes-help.html')]).then(([song, scenes]) => {
  $('helpText').innerHTML = song;
  helpTerms = readHelp($('helpText'));
  $('sceneHelpText').innerHTML = scenes;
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

// Short songs to start from, each opened as a new song.
const examples = { blank: ['untitled', blankSong], arpeggio: ['arpeggio', arpeggioSong], drums: ['drums', drumsSong],
  slide: ['slide', slideSong] };
$('openExample').addEventListener('click', async () => {
  const [name, text] = examples[$('example').value];
  const made = await library.openAsNew(name, text, 'the example');
  if (made?.kept) status(`the example "${made.name}" is open`);
});
const songStarted = library.start().then((started) => {
  const { text, scenes: startScenes } = started ?? { text: embeddedSong, scenes: null };
  startAfresh(view, text);
  scenes.show(startScenes ?? demoScenes, false);
  songShown = true;
  if (library.startProblem()) status(`The kept song was not loaded (${library.startProblem()}); the demo's song is shown.`);
});

// ---- versions of the song ----

// Every version sent to the worker, by id: its text and the edits made since, so that what it
// plays (the engine says where, in bytes of that text) can be marked in the text as it stands now.
const versions = new Map();
let nextId = 1;
let sentId = 0;        // the last version sent
let liveId = -1;       // the version being heard
let editTimer = 0;
let refusalTimer = 0;
let lastEditAt = 0;    // when the text last changed (performance.now())
const latencies = [];  // edit to first heard buffer of the version, in ms

function edited(update) {
  for (const version of versions.values()) version.changes = version.changes.compose(update.changes);
  lastEditAt = performance.now();
  clearTimeout(editTimer);
  editTimer = setTimeout(sendVersion, checkDelayMs);
}

function sendVersion() {
  const text = view.state.doc.toString();
  library.save();
  scenes.showFlashChoice();
  const id = nextId++;
  const previous = versions.get(sentId);
  if (previous) editWatch.sent(sentId, id, previous.changes, lastEditAt, performance.now());
  // Older versions are kept only while one of them may still be heard.
  for (const old of versions.keys()) if (!playing || (liveId >= 0 && old < liveId)) versions.delete(old);
  versions.set(id, { text, changes: ChangeSet.empty(text.length), editAt: lastEditAt });
  sentId = id;
  worker.postMessage({ type: 'song', id, text });
  return id;
}

// The engine reads the text as UTF-8: its places are bytes, the editor's are UTF-16 units.
const encoder = new TextEncoder();
const byteLength = (text) => encoder.encodeInto(text, new Uint8Array(text.length * 3)).written;

// The editor's offset of byte `byte` of a version's text.
function charAt(version, byte) {
  if (version.chars === undefined) version.chars = byteColumns(version.text);
  return version.chars ? version.chars[byte] : byte;
}

// ---- problems ----

// A refusal or warning as a sentence: "line 7: ..." (no line: the song as a whole).
const describe = (problem) => `${problem.line ? `line ${problem.line}: ` : ''}${problem.message}`;

// The problems of `version`, marked where its lines now stand (typing may have gone on since).
function showProblems(version, error, warnings) {
  const lines = version.text.split('\n');
  const diagnostics = [];
  const list = $('problems');
  list.textContent = '';
  const add = (line, severity, message) => {
    const index = Math.min(Math.max(line, 1), lines.length) - 1;
    const start = lines.slice(0, index).reduce((sum, l) => sum + l.length + 1, 0);
    const at = { from: version.changes.mapPos(start, -1), to: version.changes.mapPos(start + lines[index].length, 1) };
    diagnostics.push({ from: at.from, to: at.to, severity, message });
    const item = document.createElement('li');
    item.className = severity;
    const button = document.createElement('button');
    button.textContent = describe({ line, message: `${severity === 'error' ? 'refused: ' : ''}${message}` });
    button.addEventListener('click', () => {
      view.dispatch({ selection: { anchor: at.from }, scrollIntoView: true });
      view.focus();
    });
    item.append(button);
    list.append(item);
  };
  if (error) add(error.line, 'error', error.message);
  for (const w of warnings) add(w.line, 'warning', w.message);
  view.dispatch(setDiagnostics(view.state, diagnostics));
}

// ---- the worker and the audio output ----

// Everything the page will need is loaded now, so that it goes on working offline: the audio
// worker, a second one for WAV files (away from the sound) and the audio output's code.
const worker = new Worker('play-worker.js');
const wavWorker = new Worker('play-worker.js');
const flacWorker = new Worker('play-flac.js');
const workletUrl = fetch('play-worklet.js').then((response) => response.blob()).then((blob) => URL.createObjectURL(blob));
let audio = null;      // { context, node }
let playing = false;
let wavBusy = false;
let refusal = null;    // why the latest version is refused, or null
let sampleNeed = null; // the latest version's sample memory and the demo page's: { bytes, demo }
const bufferInfo = new Map();  // seq -> what that buffer played
let clippedTotal = 0;
let underruns = 0;

const workerReady = (w) => new Promise((resolve) => {
  w.addEventListener('message', function ready({ data }) {
    if (data.type !== 'ready') return;
    w.removeEventListener('message', ready);
    resolve();
  });
});
Promise.all([workerReady(worker), workerReady(wavWorker), workletUrl, helpLoaded, scenes.loaded, songStarted]).then(() => {
  sendVersion();
  window.playground.ready = true;
  if (/loading/.test($('status').textContent)) status('ready: Ctrl+Enter plays');
}, (error) => status(`the playground could not load: ${error.message}`));

// A worker that fails (its engine out of memory, a message it cannot read) says so in one
// sentence, and the buttons waiting for it are free again.
function workerFailed(what) {
  return (event) => {
    if (event.preventDefault) event.preventDefault();
    if (what === 'wav') wavBusy = false;
    else if (playing) stopPlaying();
    status(`The ${what === 'wav' ? 'WAV file' : 'sound'} failed: ${event.message || 'the page\'s worker stopped'}.`);
  };
}
for (const [w, what] of [[worker, 'sound'], [wavWorker, 'wav']]) {
  w.addEventListener('error', workerFailed(what));
  w.addEventListener('messageerror', workerFailed(what));
}

worker.onmessage = ({ data }) => {
  if (data.type === 'checked') {
    if (data.id !== sentId) return;
    refusal = data.error;
    sampleNeed = { bytes: data.sampleBytes, demo: data.demoPoolBytes };
    if (!data.error && !playing) showTrackRows(data.played - 1);
    clearTimeout(refusalTimer);
    const show = () => {
      if (data.id !== sentId) return;
      showProblems(versions.get(data.id), data.error, data.warnings);
      if (data.error) status(`${describe(data.error)}${playing ? ' (the song as it was plays on)' : ''}`, true);
      else if (playing) status('the new version takes over as soon as it is ready');
      else if (statusAboutText) status('the song has no problem now: Ctrl+Enter or Play plays it');
    };
    const wait = data.error ? lastEditAt + refusalDelayMs - performance.now() : 0;
    if (wait > 0) refusalTimer = setTimeout(show, wait);
    else show();
  } else if (data.type === 'progress') {
    if (playing && data.total > 0) status(`getting row ${$('from').value} ready: ${Math.round((100 * data.done) / data.total)}%`);
  } else if (data.type === 'row-at') {
    rowFound(data);
  } else if (data.type === 'refused') {
    stopPlaying();
    status(`cannot play: ${describe(data.error)}`, true);
  } else if (data.type === 'buffer') {
    bufferInfo.set(data.seq, data);
    if (data.seq <= heardSeq) account(data);
    if (window.playground.captured) window.playground.captured.push(data);
    bufferInfo.delete(data.seq - 400);
  }
};

async function openAudio() {
  if (audio) return audio;
  const context = new AudioContext({ sampleRate, latencyHint: 'interactive' });
  await context.audioWorklet.addModule(await workletUrl);
  const node = new AudioWorkletNode(context, 'song-output', { numberOfInputs: 0, outputChannelCount: [2] });
  node.connect(context.destination);
  const channel = new MessageChannel();
  node.port.postMessage({ feed: channel.port1 }, [channel.port1]);
  worker.postMessage({ type: 'feed', port: channel.port2 }, [channel.port2]);
  node.port.onmessage = ({ data }) => {
    if (typeof data === 'number') heard(data);
    else underruns = data.underruns;
  };
  audio = { context, node };
  return audio;
}

// The output has begun buffer `seq`.
// Its report may come from the worker after the output has begun it: it counts when it comes.
let heardSeq = 0;
function heard(seq) {
  heardSeq = seq;
  heardAt = performance.now();
  const info = bufferInfo.get(seq);
  if (info) account(info);
}

function account(info) {
  if (info.counted) return;
  info.counted = true;
  clippedTotal += info.clipped;
  scenes.heardBuffer(info.peak);
  if (info.jumped) status(`playing from row ${info.row}`);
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
  changeHeard(info);
  scheduleDraw();
}

// ---- when an edit is heard ----

const editWatch = createEditWatch();
const changesHeard = [];  // for the tests: { ms, row }

function changeHeard(info) {
  const version = versions.get(info.song);
  if (!version) return;
  const places = [];
  for (let t = 1; t < info.played; t++) {
    if (info.rowAt[t] >= 0) places.push([info.rowAt[t], info.rowLength[t]]);
    if (info.entryAt[t] >= 0) places.push([info.entryAt[t], info.entryLength[t]]);
  }
  const editAt = editWatch.heard(info.song, places.map(([at, length]) => ({ from: charAt(version, at), to: charAt(version, at + length) })));
  if (editAt === null) return;
  const ms = performance.now() - editAt;
  changesHeard.push({ ms, row: info.row });
  const when = ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(1)} s`;
  status(`your change sounds at row ${info.row}, ${when} after your edit` +
    (version.takeoverMs !== undefined ? ` (the new version took over after ${Math.round(version.takeoverMs)} ms)` : ''));
}

let drawPending = false;
function scheduleDraw() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    draw();
  });
}

function draw() {
  const info = bufferInfo.get(heardSeq);
  if (!playing || !info || info.song < 0) return;
  const version = versions.get(info.song);
  $('position').textContent = positionWords(info.row, info.row * rowSeconds(info));
  const level = info.peak / 32768;
  $('meter').firstElementChild.style.width = `${(level * 100).toFixed(1)}%`;
  $('meter').setAttribute('aria-valuenow', String(Math.round(level * 100)));
  $('level').textContent = `peak ${info.peak}, clipped ${clippedTotal}`;
  $('level').classList.toggle('clipping', clippedTotal > 0);
  updateTracks(info);
  if (version) {
    const ranges = [];
    const mapped = (at, length) => ({ from: version.changes.mapPos(charAt(version, at), 1),
      to: version.changes.mapPos(charAt(version, at + length), -1) });
    let follow = -1;  // the pattern row heard on the lowest track playing one: kept in view
    for (let t = 1; t < info.played; t++) {
      if (info.entryAt[t] >= 0) ranges.push(mapped(info.entryAt[t], info.entryLength[t]));
      if (info.rowAt[t] >= 0) {
        ranges.push(mapped(info.rowAt[t], info.rowLength[t]));
        if (follow < 0) follow = ranges[ranges.length - 1].from;
      }
    }
    markHeard(view, ranges.filter((r) => r.to > r.from).sort((a, b) => a.from - b.from),
      $('follow').checked ? follow : -1);
  }
}

// The position in kusolvanta-play's words: rows, bars and a bar's rows count from 0, as its
// --from and --loop (and this page's row fields) do.
function positionWords(row, seconds) {
  const minutes = Math.floor(seconds / 60);
  const rest = (seconds - 60 * minutes).toFixed(2).padStart(5, '0');
  return `row ${row}  bar ${Math.floor(row / rowsPerBar)}:${String(row % rowsPerBar).padStart(2, '0')}  time ${minutes}:${rest}`;
}

// The tempo of the version heard, as the engine plays it.
const rowSeconds = (info) => info.rowFrames / sampleRate;

// ---- tracks: mute, solo ----

let trackCount = 0;
const muted = new Set();
const soloed = new Set();

function updateTracks(info) {
  const body = $('tracks');
  showTrackRows(info.played - 1);
  [...body.rows].forEach((row, i) => {
    const t = i + 1;
    row.cells[1].textContent = info.pattern[t] < 0 ? '-' : `p${info.pattern[t]}`;
    row.cells[2].textContent = info.patternRow[t] < 0 ? '-' : String(info.patternRow[t]);
    row.classList.toggle('active', info.trackPos[t] >= 0);
  });
}

// A row with mute and solo for each of `count` tracks: from the song's text before it plays.
function showTrackRows(count) {
  const body = $('tracks');
  if (count === trackCount) return;
  trackCount = count;
  body.textContent = '';
  for (let t = 1; t <= trackCount; t++) {
    const row = document.createElement('tr');
    row.innerHTML = `<td>${t}</td><td class="pattern"></td><td class="row"></td>` +
      `<td><input type="checkbox" class="mute" aria-label="mute track ${t}"></td>` +
      `<td><input type="checkbox" class="solo" aria-label="solo track ${t}"></td>`;
    row.querySelector('.mute').checked = muted.has(t);
    row.querySelector('.solo').checked = soloed.has(t);
    row.querySelector('.mute').addEventListener('change', (e) => { toggleSet(muted, t, e.target.checked); sendMutes(); });
    row.querySelector('.solo').addEventListener('change', (e) => { toggleSet(soloed, t, e.target.checked); sendMutes(); });
    body.append(row);
  }
}

function toggleSet(set, value, on) {
  if (on) set.add(value);
  else set.delete(value);
}

// Bit t: track t left out, as kusolvanta-render's --mute and --solo leave it out.
function muteMask() {
  let mask = 0;
  for (let t = 1; t < channelSlots; t++) if (muted.has(t) || (soloed.size > 0 && !soloed.has(t))) mask |= 1 << t;
  return mask;
}

function sendMutes() {
  worker.postMessage({ type: 'mute', mask: muteMask() });
}

// ---- play, stop, loop ----

function readRow(input) {
  const value = Number(input.value);
  return Number.isInteger(value) && value >= 0 ? value : null;
}

async function play(row) {
  try {
    await openAudio();
    await audio.context.resume();
  } catch (error) {
    status(`this browser gives the page no sound output: ${error.message}`);
    return;
  }
  clearTimeout(editTimer);
  const id = sendVersion();  // a version of its own: what is heard from the play on is told apart
  playing = true;
  clippedTotal = 0;
  $('play').textContent = 'Stop';
  $('play').setAttribute('aria-pressed', 'true');
  audio.node.port.postMessage({ clear: true });
  scenes.restart();  // the picture starts anew with the run
  // The loop first: the engine starts a loop set elsewhere at its first row, and the play's row
  // comes after that.
  if ($('loop').checked) sendLoop();
  worker.postMessage({ type: 'play', id, text: versions.get(id).text, row });
  status(`playing from row ${row}`);
}

function stopPlaying() {
  playing = false;
  worker.postMessage({ type: 'stop' });
  if (audio) audio.node.port.postMessage({ clear: true });
  $('play').textContent = 'Play';
  $('play').setAttribute('aria-pressed', 'false');
  $('position').textContent = 'stopped';
  markHeard(view);
}

function togglePlay() {
  if (playing) {
    stopPlaying();
    status('stopped');
    return;
  }
  const row = readRow($('from'));
  if (row === null) {
    status('"from row" needs a whole number from 0');
    $('from').focus();
    return;
  }
  play(row);
}

// The version of the text as it stands: the last one sent when nothing changed since.
function currentVersion() {
  clearTimeout(editTimer);
  const text = view.state.doc.toString();
  return versions.get(sentId)?.text === text ? sentId : sendVersion();
}

// The engine finds the row of the place under the cursor in the version it has parsed.
let cursorAsked = 0;
function playFromCursor() {
  const id = currentVersion();
  const { text } = versions.get(id);
  const pos = view.state.selection.main.head;
  const line = view.state.doc.lineAt(pos);
  cursorAsked = id;
  worker.postMessage({ type: 'row-at', id, text, at: byteLength(text.slice(0, pos)),
    lineFrom: byteLength(text.slice(0, line.from)), lineTo: byteLength(text.slice(0, line.to)) });
}

function rowFound({ id, row, reason }) {
  if (id !== cursorAsked) return;
  cursorAsked = 0;
  if (reason) {
    status(`cannot play from the cursor: ${reason}`);
    return;
  }
  $('from').value = String(row);
  if (playing) stopPlaying();
  play(row);
}

// The engine starts a loop switched on elsewhere at A, playing on until it does.
function sendLoop() {
  const from = readRow($('loopFrom'));
  const to = readRow($('loopTo'));
  if (!$('loop').checked) {
    worker.postMessage({ type: 'loop', loop: null });
    return;
  }
  if (from === null || to === null || to <= from) {
    status('the loop needs rows A < B, whole numbers from 0');
    $('loop').checked = false;
    return;
  }
  worker.postMessage({ type: 'loop', loop: { from, to } });
  status(`looping rows ${from} to ${to - 1}`);
}

function toggleLoop() {
  $('loop').checked = !$('loop').checked;
  sendLoop();
}

// ---- keep and share ----

// A link holds the song, its name and the scenes when they are not the demo's own:
// "#song=PACKED&name=NAME&scenes=PACKED".
async function copyLink() {
  const name = songName();
  const link = `${location.origin}${location.pathname}#song=${await packSong(view.state.doc.toString())}` +
    (name ? `&name=${encodeURIComponent(name)}` : '') + await scenesLinkPart(scenes.text());
  $('link').value = link;
  $('link').hidden = false;
  try {
    await navigator.clipboard.writeText(link);
    status(`link copied (${link.length} characters)`);
  } catch {
    $('link').select();
    status('the link is below; copy it from there');
  }
}

// The song in the address's link, { text, name, fragment, scenes } (scenes null: the demo's own), or null.
async function songFromLink() {
  const fragment = window.songLinkFragment ?? location.hash;  // play.html takes it out of the address
  window.songLinkFragment = undefined;
  const match = /^#song=([^&]*)(?:&name=([^&]*))?(?:&scenes=(.*))?$/.exec(fragment);
  if (!match) return null;
  try {
    const text = await unpackSong(match[1]);
    const scenes = match[3] !== undefined ? await scenesFromLink(match[3]) : null;
    let name = '';
    try {
      name = decodeURIComponent(match[2] || '').replace(/[\x00-\x1f\x7f]/g, ' ').trim().slice(0, 80);
    } catch {
      // a damaged name: the song still opens, under the plain name
    }
    return { text, name: name || 'song from a link', fragment, scenes };
  } catch (error) {
    status(`${error.message}; the song from before is shown`);
    return null;
  }
}

// A text from outside opens as a new song, so that no kept song is replaced.
// `thing` ("the song from the link") opened as a new song `name` with `scenes` (null: the demo's
// own), said as `done`; true when it is open and kept (when it is not, the page has said why).
async function replaceText(text, thing, name, done = thing, scenes = null) {
  const made = await library.openAsNew(name, text, thing, scenes);
  if (!made?.kept) return false;
  status(`${done}, kept as "${made.name}"`);
  return true;
}

// A song from a link opens as a new song, and the page keeps it as a song of its own (a reload
// shows the latest edits); while it cannot, the link stays in the address, to be opened again
// once there is room.
async function openLinked(song) {
  if (song === null) return;
  if (await replaceText(song.text, 'the song from the link', song.name, 'the song from the link', song.scenes)) window.history.replaceState(null, '', location.pathname);
  else window.history.replaceState(null, '', location.pathname + song.fragment);
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function openFile(file) {
  if (!file) return;
  if (file.size > maxSongBytes) {
    status(`${file.name} is larger than ${maxSongSize}, which no song comes near`);
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    text = new TextDecoder('latin1').decode(bytes);  // an 8-bit text from before UTF-8
  }
  if (text.includes('\0') || songTextProblem(text)) {
    status(`${file.name} is not a song text: ${songTextProblem(text)}`);
    return;
  }
  replaceText(text, file.name, nameFromFile(file.name), `opened ${file.name}`);
}

// The open song's name as the name field shows it: a rename just made may still be on its way to
// the storage when a file or a link takes the name.
const songName = () => $('songName').value.trim() || library.current()?.name || '';
// The file name for the open song: its name, in what file systems take.
const fileName = () => songName().replace(/[\\/:*?"<>|\x00-\x1f]+/g, ' ').trim().slice(0, 80) || 'song';

// kusolvanta-render's file for this song and these choices: the loop's rows when it is on, else
// from the row field to the song's own end; the tracks muted or left out by a solo.
function saveWav(format = 'wav') {
  if (wavBusy) return;
  const loopOn = $('loop').checked;
  const from = readRow($(loopOn ? 'loopFrom' : 'from'));
  const to = loopOn ? readRow($('loopTo')) : -1;
  if (from === null || to === null || (loopOn && to <= from)) {
    status(loopOn ? 'the loop needs rows A < B, whole numbers from 0' : '"from row" needs a whole number from 0');
    return;
  }
  wavBusy = true;
  const text = view.state.doc.toString();
  const silenced = muteMask();
  const base = fileName();
  const wavName = `${base}${loopOn ? `-rows-${from}-${to - 1}` : from > 0 ? `-from-${from}` : ''}.wav`;
  const name = format === 'flac' ? wavName.replace(/\.wav$/, '.flac') : wavName;
  const left = [...Array(trackCount).keys()].map((i) => i + 1).filter((t) => silenced & (1 << t));
  const command = `kusolvanta-render --song '${base}.txt'${from > 0 || loopOn ? ` --from ${from}` : ''}` +
    `${loopOn ? ` --to ${to}` : ''}${left.length ? ` --mute ${left.join(',')}` : ''} --output '${wavName}'`;
  status('rendering the WAV file…');
  wavWorker.onmessage = ({ data }) => {
    if (data.type === 'wav-progress') {
      status(`rendering the WAV file… ${Math.round(data.done * 100)}%`);
      return;
    }
    if (data.type === 'wav' && format === 'flac') {
      status(`compressing ${name}…`);
      flacWorker.onmessage = ({ data: flac }) => {
        if (flac.error) {
          status(`no FLAC: ${flac.error}`);
        } else {
          download(new Blob([flac.bytes], { type: 'audio/flac' }), name);
          status(`${name}: ${(flac.bytes.length / 1048576).toFixed(1)} MiB, decoding to the WAV file ${command} writes`);
        }
        wavBusy = false;
      };
      flacWorker.postMessage({ wav: data.bytes }, [data.bytes.buffer]);
      return;
    } else if (data.type === 'wav') {
      download(new Blob([data.bytes], { type: 'audio/wav' }), name);
      status(`${name}: ${(data.bytes.length / 1048576).toFixed(1)} MiB, as ${command} writes it`);
    } else if (data.type === 'wav-refused') {
      status(`no WAV: ${data.message}`);
    } else {
      return;
    }
    wavBusy = false;
  };
  wavWorker.postMessage({ type: 'wav', text, span: { from, to, silenced } });
}

// The note or instrument under the cursor alone: a song of its own, rendered by the WAV worker
// and played once over whatever else plays.
let auditionContext = null;
function audition() {
  const pos = view.state.selection.main.head;
  const line = view.state.doc.lineAt(pos);
  const words = engineWords();
  if (!words) {
    status('nothing to hear alone yet: the page is still loading');
    return;
  }
  const made = auditionSong(words, view.state.doc.toString().split('\n'), line.number - 1, pos - line.from);
  if (made.reason) {
    status(`nothing to hear alone: ${made.reason}`);
    return;
  }
  if (wavBusy) return;
  wavBusy = true;
  try {
    auditionContext = auditionContext || new AudioContext({ sampleRate });
  } catch (error) {
    wavBusy = false;
    status(`this browser gives the page no sound output: ${error.message}`);
    return;
  }
  wavWorker.onmessage = async ({ data }) => {
    if (data.type === 'wav-progress') return;
    wavBusy = false;
    if (data.type === 'wav-refused') {
      status(`cannot hear ${made.what} alone: ${data.message}`);
      return;
    }
    if (data.type !== 'wav') return;
    window.playground.auditioned = { song: made.song, bytes: data.bytes.slice() };
    const source = auditionContext.createBufferSource();
    source.buffer = await auditionContext.decodeAudioData(data.bytes.buffer);
    source.connect(auditionContext.destination);
    await auditionContext.resume();
    source.start();
    status(`${made.what}, alone (${source.buffer.duration.toFixed(1)} s)`);
  };
  wavWorker.postMessage({ type: 'wav', text: made.song, span: { from: 0, to: -1, silenced: 0 } });
}

// Why the demo's page cannot play this version (said), or false when it can.
function demoCannotPlay() {
  if (refusal) {
    status(`the demo cannot play this version: ${describe(refusal)}`, true);
    return true;
  }
  if (sampleNeed && sampleNeed.bytes > sampleNeed.demo) {
    const mib = (bytes) => (bytes / 1048576).toFixed(1);
    status(`the demo's page has ${mib(sampleNeed.demo)} MiB of sample memory and this song needs ${mib(sampleNeed.bytes)} MiB, ` +
      'so it plays here and in kusolvanta-render, not there');
    return true;
  }
  return false;
}

// The demo's page reads the song and its scenes from the kept songs, by the id its link names.
async function seeIt() {
  if (demoCannotPlay()) return;
  await library.save();
  const kept = library.seeItSong();
  if (!kept.id) {
    status(`the demo's page cannot get the song: ${kept.reason}`);
    return;
  }
  window.open(`index.html#playground=${encodeURIComponent(kept.id)}`, '_blank');
  status(`the demo's page opens with "${library.current().name}" in place of its music`);
}

// The demo in one HTML file that plays from the disk, with this song and the scenes.
async function downloadDemo() {
  if (demoCannotPlay()) return;
  const name = `${fileName()}.html`;
  try {
    const file = new Blob([await demoFile(view.state.doc.toString(), scenes.text())], { type: 'text/html' });
    download(file, name);
    status(`${name}: the demo with this song and the scenes in one file (${Math.ceil(file.size / 1024)} KiB) that plays from the disk`);
  } catch (error) {
    status(`no demo file: ${error.message}`);
  }
}

// ---- controls ----

$('play').addEventListener('click', togglePlay);
$('fromCursor').addEventListener('click', playFromCursor);
$('loop').addEventListener('change', sendLoop);
for (const id of ['loopFrom', 'loopTo']) $(id).addEventListener('change', () => { if ($('loop').checked) sendLoop(); });
$('copyLink').addEventListener('click', copyLink);
$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', () => { openFile($('file').files[0]); $('file').value = ''; });
$('saveText').addEventListener('click', () => download(new Blob([view.state.doc.toString()], { type: 'text/plain' }),
  `${fileName()}.txt`));
$('saveWav').addEventListener('click', () => saveWav());
$('saveFlac').addEventListener('click', () => saveWav('flac'));
$('seeIt').addEventListener('click', seeIt);
$('downloadDemo').addEventListener('click', downloadDemo);
$('reset').addEventListener('click', () => replaceText(embeddedSong, 'the demo\'s own song', 'demo\'s song'));
// The editor's keys, wherever else the focus is (a button, a field, the page itself): the editor's
// keymap takes them first, where its own defaults would take Ctrl+Enter. Alt+A and Ctrl+Shift+Enter
// act at the editor's cursor, which stays where it was.
document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented) return;
  const mod = e.ctrlKey || e.metaKey;
  const letter = e.code.startsWith('Key') ? e.code.slice(3) : '';  // Alt+L types another letter on some layouts
  if (mod && e.key === 'Enter') {
    e.preventDefault();
    if (e.shiftKey) playFromCursor();
    else togglePlay();
  } else if (e.altKey && !mod && letter === 'L') {
    e.preventDefault();
    toggleLoop();
  } else if (e.altKey && !mod && letter === 'A') {
    e.preventDefault();
    audition();
  } else if (e.key === 'F1' && !mod && !e.altKey) {
    e.preventDefault();  // not the browser's own help
    showHelp();
  }
});
const editorBox = $('editor');
editorBox.addEventListener('dragover', (e) => { e.preventDefault(); editorBox.classList.add('dropping'); });
editorBox.addEventListener('dragleave', () => editorBox.classList.remove('dropping'));
editorBox.addEventListener('drop', (e) => {
  e.preventDefault();
  editorBox.classList.remove('dropping');
  openFile(e.dataTransfer.files[0]);
});
window.addEventListener('hashchange', async () => {
  const song = await songFromLink();
  openLinked(song);
});

// What the tests read and drive.
window.playground = {
  ready: false,    // the worker has its engine
  view,
  captured: null,  // set to [] to keep every buffer's bytes
  capture(on) {
    this.captured = on ? [] : null;
    worker.postMessage({ type: 'capture', on });
  },
  latencies,
  changesHeard,
  scenesView: scenes.view,
  sceneLatencies: scenes.latencies,
  scenesTaken: scenes.taken,
  sceneLineDrawn: scenes.sceneLineDrawn,
  picturePixels: scenes.pixels,
  state: () => ({ playing, liveId, sentId, heardSeq, underruns, clippedTotal,
    info: bufferInfo.get(heardSeq) || null, text: view.state.doc.toString() }),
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

songStarted.then(songFromLink).then(openLinked);

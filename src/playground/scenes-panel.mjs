// The playground's scenes panel: the scenes editor, its marks, and the picture of the demo at the
// row heard, behind the photosensitivity warning; the page tells it what is heard.
// SPDX-License-Identifier: MIT
import { ChangeSet } from '@codemirror/state';
import { isolateHistory } from '@codemirror/commands';
import { createEditor, markHeard, rehighlight, startAfresh } from './editor.mjs';
import { narrowScreen } from './narrow-screen.mjs';
import { demoScenes } from './play-scenes.mjs';
import { sceneHighlighting, sceneHelp, sceneTextProblem, maxSceneBytes, markScenes } from './scene-editor.mjs';
import { loadPicture } from './picture.mjs';
import { deviceRate as sampleRate, deviceBufferFrames as bufferFrames } from 'kusolvanta-constants';

// `doc`: the scenes to start with; `keys`: the page's shortcuts; `help()`: the manual's terms;
// `status(words, aboutText)` and `statusAboutText()`: the page's status line; `pauseMs` and
// `refusalPauseMs`: the typing pauses after which a text is read and a refusal shown; `saved()`:
// the scenes changed and were read (the page keeps them with the song); `ownTexts(scenes)`: the
// song and these scenes are the demo's own; `heard()`: { info, at, playing }, the buffer the output
// plays (the worker's report), when it began it and whether the page plays.
export function setUpScenes({ doc, keys, help, status, statusAboutText, pauseMs, refusalPauseMs, saved, ownTexts, heard }) {
  const $ = (id) => document.getElementById(id);
  let picture = null;           // the engine (picture.mjs), once loaded
  let readTimer = 0;
  let refusalTimer = 0;
  let lastEditAt = 0;
  let lastRead = null;          // the text last read and the edits since: { text, changes }
  let lastTaken = null;         // the same for the scenes the picture draws (the last good ones)
  let markedScene = '';         // which scene line of which taken text is marked in the editor
  let takenFrom = null;         // the edit time of scenes taken but not drawn yet
  let drawnFrom = null;         // the edit time of scenes drawn but not on screen yet
  const latencies = [];         // a scene edit to the first frame with it on screen, in ms
  let taken = 0;                // texts the engine took
  let shown = false;            // the viewer chose how to watch: nothing flashes before
  let fewerFlashes = false;
  let runStartMs = 0;           // the picture's clock, from the play

  // The editors' text engine comes with the picture's (null until it has loaded).
  const words = () => picture?.words ?? null;
  const view = createEditor({
    parent: $('scenesEditor'),
    doc,
    keys,
    edited,
    refused: (reason) => status(`${reason[0].toUpperCase()}${reason.slice(1)}: the scenes are left as they were.`),
    extra: [sceneHelp(help, words), narrowScreen()],
    highlighting: sceneHighlighting(words),
    textProblem: sceneTextProblem,
    maxBytes: maxSceneBytes,
    label: 'scene text',
  });

  function edited(update) {
    if (update) for (const was of [lastRead, lastTaken]) if (was) was.changes = was.changes.compose(update.changes);
    lastEditAt = performance.now();
    clearTimeout(readTimer);
    readTimer = setTimeout(read, pauseMs);
  }

  // The engine reads the scenes as they stand: taken, they are drawn at once; refused, the last
  // good ones go on and the refusal is marked at its line once typing has paused.
  function read() {
    if (!picture) return;
    const text = view.state.doc.toString();
    saved();
    const result = picture.takeScenes(text);
    lastRead = { text, changes: ChangeSet.empty(text.length) };
    if (result.taken) {
      taken++;
      lastTaken = { text, changes: ChangeSet.empty(text.length) };
      takenFrom = lastEditAt;
      drawFrame(performance.now());  // now, not at the next animation frame: a software GL's frames come slowly
    }
    clearTimeout(refusalTimer);
    const show = () => {
      const marks = markScenes(view, lastRead.text, lastRead.changes, result);
      const list = $('sceneProblems');
      list.textContent = '';
      for (const mark of marks) {
        const item = document.createElement('li');
        item.className = mark.severity;
        item.textContent = `line ${mark.line}: ${mark.severity === 'error' ? 'refused: ' : ''}${mark.message}`;
        list.append(item);
      }
      if (result.refusal) status(`scenes, ${result.refusal.words} (the last good scenes go on)`, true);
      else if (statusAboutText()) status('the scenes have no problem now');
      showFlashChoice();
    };
    const wait = result.refusal ? lastEditAt + refusalPauseMs - performance.now() : 0;
    if (wait > 0) refusalTimer = setTimeout(show, wait);
    else show();
  }

  // The demo's own song and scenes are the ones whose flashes were measured: for any other, fewer
  // flashes comes first, as on the demo's page.
  function showFlashChoice() {
    const own = ownTexts(view.state.doc.toString());
    const choices = $('choices');
    if (own !== (choices.firstElementChild.id === 'watch')) choices.append(choices.firstElementChild);
    $('flashWhy').hidden = own;
    $('flashWhy').textContent = own ? '' : 'This is not the demo\'s own song and scenes: its flashes have not been ' +
      'measured (the times above are the demo\'s own), so fewer flashes comes first.';
  }

  function choose(reduced) {
    shown = true;
    $('consent').hidden = true;
    restart(reduced);
  }

  // The picture from black again (trails, clock, meter), with fewer flashes or not.
  function restart(reduced = fewerFlashes) {
    fewerFlashes = reduced;
    $('fewerFlashes').checked = reduced;
    if (picture) picture.restart(fewerFlashes);
    runStartMs = performance.now();
    $('pictureState').textContent = heard().playing ? '' : 'the picture moves while the song plays';
  }

  function animate(now) {
    requestAnimationFrame(animate);
    // A frame drawn since the last animation frame has been put on the screen by now.
    if (drawnFrom !== null) {
      latencies.push(performance.now() - drawnFrom);
      drawnFrom = null;
    }
    drawFrame(now);
    markShownScene();
  }

  // The line of the scene the picture shows, marked in the editor where it stands now: the picture
  // draws the scenes last taken, and the text may have changed since (a refused edit, typing).
  function markShownScene() {
    const line = shown && heard().playing && lastTaken && picture ? picture.sceneLineDrawn() : 0;
    const which = line ? `${taken}:${line}` : '';
    if (which === markedScene) return;
    markedScene = which;
    if (!line) {
      markHeard(view);
      return;
    }
    const start = lastTaken.text.split('\n').slice(0, line - 1).reduce((at, l) => at + l.length + 1, 0);
    const now = view.state.doc.lineAt(lastTaken.changes.mapPos(start, 1));
    markHeard(view, now.to > now.from ? [{ from: now.from, to: now.to }] : []);
  }

  // The demo's frame at the row the session is heard at `now`, from the buffer the output is
  // playing and how far into it the output is.
  function drawFrame(now) {
    const { info, at, playing } = heard();
    if (!picture || !shown || !playing || !info || info.song <= 0) return;
    const into = Math.min(bufferFrames, Math.floor(((now - at) * sampleRate) / 1000));
    const frame = Math.max(0, info.frame - bufferFrames + into);
    if (!picture.frame(Math.max(0, Math.floor(now - runStartMs)), frame, info.rowFrames)) return;
    if (takenFrom !== null) {
      drawnFrom = takenFrom;
      takenFrom = null;
    }
    // The demo would have ended here; the playground plays on with the last scene.
    const end = picture.scenesEnd();
    const words = end >= 0 && info.row >= end ? `past the scenes' end (row ${end}), where the demo ends` : '';
    if ($('pictureState').textContent !== words) $('pictureState').textContent = words;
  }

  const loaded = loadPicture($('picture')).then((engine) => {
    picture = engine;
    rehighlight(view);
    if (!engine.drawing) $('pictureState').textContent = 'this browser cannot draw with WebGL here, so there is no picture';
    read();
    requestAnimationFrame(animate);
  }, (error) => { $('pictureState').textContent = `no picture: ${error.message}`; });
  $('watch').addEventListener('click', () => choose(false));
  $('reduced').addEventListener('click', () => choose(true));
  $('fewerFlashes').addEventListener('change', () => (shown ? restart : choose)($('fewerFlashes').checked));
  showFlashChoice();

  return {
    view,
    loaded,
    words,
    text: () => view.state.doc.toString(),
    // Another song's scenes: with an undo history of their own unless `withUndo`.
    show(text, withUndo) {
      if (text === view.state.doc.toString()) return;
      if (withUndo) {
        view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, annotations: isolateHistory.of('full') });
        return;
      }
      startAfresh(view, text);
      lastRead = lastTaken = null;  // marks of the text before have no place in this one
      edited(null);
    },
    // The null the page keeps for the demo's own scenes, else the text.
    kept: () => (view.state.doc.toString() === demoScenes ? null : view.state.doc.toString()),
    showFlashChoice,
    restart: () => restart(),
    // The output began a buffer whose largest sample is `peak`: the level the picture follows.
    heardBuffer: (peak) => picture && picture.heardBuffer(peak),
    // For the tests: edit to screen times, texts taken, the scene line drawn, and the pixels of the next frame
    // ({ sum, lit }: their sum and how many are not black).
    latencies,
    taken: () => taken,
    sceneLineDrawn: () => picture.sceneLineDrawn(),
    sceneLineMarked: () => {
      const mark = view.dom.querySelector('.cm-heard');
      return mark ? view.state.doc.lineAt(view.posAtDOM(mark)).number : 0;
    },
    pixels: () => new Promise((resolve) => requestAnimationFrame(() => {
      const { gl } = picture;
      const pixels = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
      gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      let sum = 0;
      let lit = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        const v = pixels[i] + pixels[i + 1] + pixels[i + 2];
        sum += v;
        if (v > 24) lit++;
      }
      resolve({ sum, lit });
    })),
  };
}

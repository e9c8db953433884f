// Playback: the audio output, play and stop, the loop, playing from the cursor, and the buffers the
// worker mixed and the output began.
// SPDX-License-Identifier: MIT
import { deviceRate as sampleRate } from 'kusolvanta-constants';

const $ = (id) => document.getElementById(id);

// A row field's row, or null when it holds no whole number from 0.
export function readRow(input) {
  const value = Number(input.value);
  return Number.isInteger(value) && value >= 0 ? value : null;
}

// The loop fields' rows { from, to } (B not played), or null when they are not rows A < B.
export function loopRows() {
  const from = readRow($('loopFrom'));
  const to = readRow($('loopTo'));
  return from === null || to === null || to <= from ? null : { from, to };
}
export const loopRowsNeeded = 'the loop needs rows A < B, whole numbers from 0';
export const fromRowNeeded = '"from row" needs a whole number from 0';

// The engine reads the text as UTF-8: its places are bytes, the editor's are UTF-16 units.
const encoder = new TextEncoder();
const byteLength = (text) => encoder.encodeInto(text, new Uint8Array(text.length * 3)).written;

// `worker`: the audio worker; `workletUrl`: the audio output's code; `versions`: versions.mjs's;
// `view`: the song's editor; `status(words)`: the status line; `started()` and `stopped()`: a play
// begins or ends; `heard(info)`: once for each buffer the output begins, with what it plays.
export function createTransport({ worker, workletUrl, versions, view, status, started, stopped, heard }) {
  let audio = null;      // { context, node }
  let playing = false;
  let heardSeq = 0;      // the buffer the output has begun
  let heardAt = 0;       // when it began it (performance.now())
  let underruns = 0;     // the times the output ran dry
  let cursorAsked = 0;   // the version asked for the row under the cursor
  const bufferInfo = new Map();  // seq -> what that buffer played

  async function openAudio() {
    if (audio) return;
    const context = new AudioContext({ sampleRate, latencyHint: 'interactive' });
    await context.audioWorklet.addModule(await workletUrl);
    const node = new AudioWorkletNode(context, 'song-output', { numberOfInputs: 0, outputChannelCount: [2] });
    node.connect(context.destination);
    const channel = new MessageChannel();
    node.port.postMessage({ feed: channel.port1 }, [channel.port1]);
    worker.postMessage({ type: 'feed', port: channel.port2 }, [channel.port2]);
    node.port.onmessage = ({ data }) => {
      if (typeof data === 'number') begun(data);
      else underruns = data.underruns;
    };
    audio = { context, node };
  }

  // The output has begun buffer `seq`. Its report may come from the worker after that: it counts
  // when it comes.
  function begun(seq) {
    heardSeq = seq;
    heardAt = performance.now();
    const info = bufferInfo.get(seq);
    if (info) count(info);
  }

  function count(info) {
    if (info.counted) return;
    info.counted = true;
    heard(info);
  }

  async function play(row) {
    try {
      await openAudio();
      await audio.context.resume();
    } catch (error) {
      status(`this browser gives the page no sound output: ${error.message}`);
      return;
    }
    const id = versions.send();  // a version of its own: what is heard from the play on is told apart
    playing = true;
    $('play').textContent = 'Stop';
    $('play').setAttribute('aria-pressed', 'true');
    audio.node.port.postMessage({ clear: true });
    started();
    // The loop first: the engine starts a loop set elsewhere at its first row, and the play's row
    // comes after that.
    if ($('loop').checked) sendLoop();
    worker.postMessage({ type: 'play', id, text: versions.get(id).text, row });
    status(`playing from row ${row}`);
  }

  function stop() {
    playing = false;
    worker.postMessage({ type: 'stop' });
    if (audio) audio.node.port.postMessage({ clear: true });
    $('play').textContent = 'Play';
    $('play').setAttribute('aria-pressed', 'false');
    stopped();
  }

  // The engine starts a loop switched on elsewhere at A, playing on until it does.
  function sendLoop() {
    if (!$('loop').checked) {
      worker.postMessage({ type: 'loop', loop: null });
      return;
    }
    const loop = loopRows();
    if (!loop) {
      status(loopRowsNeeded);
      $('loop').checked = false;
      return;
    }
    worker.postMessage({ type: 'loop', loop });
    status(`looping rows ${loop.from} to ${loop.to - 1}`);
  }

  return {
    playing: () => playing,
    heardSeq: () => heardSeq,
    underruns: () => underruns,
    // The buffer the output has begun: { info (what it plays, or undefined), at (when), playing }.
    heardNow: () => ({ info: bufferInfo.get(heardSeq), at: heardAt, playing }),
    stop,
    sendLoop,

    togglePlay() {
      if (playing) {
        stop();
        status('stopped');
        return;
      }
      const row = readRow($('from'));
      if (row === null) {
        status(fromRowNeeded);
        $('from').focus();
        return;
      }
      play(row);
    },

    toggleLoop() {
      $('loop').checked = !$('loop').checked;
      sendLoop();
    },

    // The engine finds the row of the place under the cursor in the version it has parsed.
    playFromCursor() {
      const id = versions.current();
      const { text } = versions.get(id);
      const pos = view.state.selection.main.head;
      const line = view.state.doc.lineAt(pos);
      cursorAsked = id;
      worker.postMessage({ type: 'row-at', id, text, at: byteLength(text.slice(0, pos)),
        lineFrom: byteLength(text.slice(0, line.from)), lineTo: byteLength(text.slice(0, line.to)) });
    },

    // The worker's answer to playFromCursor.
    rowFound({ id, row, reason }) {
      if (id !== cursorAsked) return;
      cursorAsked = 0;
      if (reason) {
        status(`cannot play from the cursor: ${reason}`);
        return;
      }
      $('from').value = String(row);
      if (playing) stop();
      play(row);
    },

    // A buffer the worker mixed: what it plays.
    buffer(info) {
      bufferInfo.set(info.seq, info);
      if (info.seq <= heardSeq) count(info);
      bufferInfo.delete(info.seq - 400);
    },

    // The worker's progress in getting the play's row ready.
    progress({ done, total }) {
      if (playing && total > 0) status(`getting row ${$('from').value} ready: ${Math.round((100 * done) / total)}%`);
    },
  };
}

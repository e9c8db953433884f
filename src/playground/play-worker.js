// The playground's worker: the engine takes every version of the song, mixes the sound a few
// buffers ahead of the audio output and, between buffers, prepares what takes over next and keeps
// states for later jumps and edits. A second instance of it renders WAV files, away from the sound.
// SPDX-License-Identifier: MIT
'use strict';
importScripts('playground.js', 'play-engine.js');

// Buffers mixed ahead of the one the output has begun: few, so that an edit is heard soon (a new
// version takes over where the mixing stands, 23.2 ms a buffer ahead of what is heard), and one
// more each time the output runs dry on a busy machine, up to the most.
const fewestAhead = 3;
const mostAhead = 8;
let aheadBuffers = fewestAhead;
// The first seconds of a play keep the most ahead: then the page and the worker are busiest (the
// engine's code still cold, the states for jumps being kept), and an output that starts by
// running dry is heard as a stutter in the first notes.
const startBuffers = 90;  // about two seconds
let startUntil = 0;       // the buffer up to which a play keeps the most ahead
// Preparation runs in slices this long, so that the output's messages are answered in between,
// in steps of this many frames (a few milliseconds each).
const sliceMs = 10;
const stepFrames = 32768;

let engine = null;
const waiting = [];
let feed = null;     // the audio output's port
let playing = false;
let produced = 0;    // buffers sent to the output
let begun = 0;       // the last buffer the output has begun
let capture = false; // the tests' hook: every buffer's bytes to the page as well
let working = false;
let starting = false; // a play waits for its state: nothing is sent before it, not even silence

createPlayground().then((module) => {
  engine = new PlaygroundEngine(module);
  waiting.splice(0).forEach(handle);
  postMessage({ type: 'ready' });
});

onmessage = (event) => (engine ? handle(event.data) : waiting.push(event.data));

function handle(message) {
  switch (message.type) {
    case 'feed':
      feed = message.port;
      feed.onmessage = (event) => {
        if (typeof event.data === 'number') begun = event.data;
        else aheadBuffers = Math.min(mostAhead, aheadBuffers + 1);
        pump();
      };
      break;
    case 'song': {
      // Every version the editor settles on: its problems, and if it plays, it takes over.
      const checked = engine.check(message.text, message.id);
      postMessage({ type: 'checked', id: message.id, ...checked });
      work();
      break;
    }
    case 'play': {
      const error = engine.play(message.id, message.text, message.row);
      if (error) {
        postMessage({ type: 'refused', id: message.id, error });
        break;
      }
      playing = true;
      starting = true;
      begun = produced;
      startUntil = produced + startBuffers;
      work();
      pump();
      break;
    }
    case 'row-at':
      postMessage({ type: 'row-at', id: message.id, ...engine.rowAt(message.id, message.text, message.at, message.lineFrom, message.lineTo) });
      work();
      break;
    case 'stop':
      engine.stop();
      playing = false;
      break;
    case 'loop':
      engine.setLoop(message.loop);
      work();
      break;
    case 'mute':
      engine.setMuted(message.mask);
      break;
    case 'capture':
      capture = message.on;
      break;
    case 'wav':
      try {
        const progress = (done) => postMessage({ type: 'wav-progress', done });
        const bytes = message.span ? engine.wavSpan(message.text, message.span, progress, message.sampleBytes)
          : engine.wav(message.text, progress, message.sampleBytes);
        postMessage({ type: 'wav', bytes }, [bytes.buffer]);
      } catch (error) {
        postMessage({ type: 'wav-refused', message: error.message });
      }
      break;
  }
}

// Keeps the output `aheadBuffers` ahead; what each buffer played goes to the page.
function pump() {
  while (playing && !starting && feed && produced - begun < (produced < startUntil ? mostAhead : aheadBuffers)) {
    const buffer = engine.render();
    produced++;
    feed.postMessage({ seq: produced, left: buffer.left, right: buffer.right }, [buffer.left.buffer, buffer.right.buffer]);
    delete buffer.left;
    delete buffer.right;
    if (!capture) delete buffer.bytes;
    postMessage({ type: 'buffer', seq: produced, ...buffer });
  }
}

// Preparation in slices: first what was asked for (a jump, a version), then the engine's own work
// (states kept for later jumps and edits, the song's end), until none is left. Between slices the
// worker yields through a message to itself: a timer would wait 4 ms or more each time.
const yieldChannel = new MessageChannel();
const progressMs = 100;  // how often a start that takes long says how far it has come
let progressAt = 0;
let slice = null;
yieldChannel.port1.onmessage = () => slice();
function work() {
  if (working) return;
  working = true;
  slice = () => {
    const start = performance.now();
    pump();
    let asked = false, more = true;
    while (performance.now() - start < sliceMs) {
      pump();  // between steps too: a slice of cold code can outlast the buffers ahead
      asked = engine.advance(stepFrames);
      if (asked) {
        if (starting) {
          starting = false;
          pump();
        }
        more = engine.background(stepFrames);
        if (!more) break;
      }
    }
    if (starting && performance.now() - progressAt > progressMs) {
      progressAt = performance.now();
      postMessage({ type: 'progress', ...engine.progress() });
    }
    if (asked && !more) {
      working = false;
      pump();
    } else {
      yieldChannel.port2.postMessage(0);
    }
  };
  yieldChannel.port2.postMessage(0);
}

// The playground's worker: the engine checks every version of the song, mixes the sound a few
// buffers ahead of the audio output and, between buffers, prepares what takes over next. A second
// instance of it renders WAV files, away from the sound.
// SPDX-License-Identifier: MIT
'use strict';
importScripts('playground.js', 'play-engine.js');

// Buffers mixed ahead of the one the output has begun: enough for a busy machine's pauses, few
// enough that an edit is heard soon (6 x 23.2 ms).
const aheadBuffers = 6;
// Preparation runs in slices this long, so that the output's messages are answered in between.
const sliceMs = 10;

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
        begun = event.data;
        pump();
      };
      break;
    case 'song': {
      // Every version the editor settles on: its problems, and if it plays, it takes over.
      const checked = engine.check(message.text);
      if (!checked.error) engine.edit(message.id, message.text);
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
      work();
      pump();
      break;
    }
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
        const bytes = message.span ? engine.wavSpan(message.text, message.span, progress) : engine.wav(message.text, progress);
        postMessage({ type: 'wav', bytes }, [bytes.buffer]);
      } catch (error) {
        postMessage({ type: 'wav-refused', message: error.message });
      }
      break;
  }
}

// Keeps the output `aheadBuffers` ahead; what each buffer played goes to the page.
function pump() {
  while (playing && !starting && feed && produced - begun < aheadBuffers) {
    const buffer = engine.render();
    produced++;
    feed.postMessage({ seq: produced, left: buffer.left, right: buffer.right }, [buffer.left.buffer, buffer.right.buffer]);
    delete buffer.left;
    delete buffer.right;
    if (!capture) delete buffer.bytes;
    postMessage({ type: 'buffer', seq: produced, ...buffer });
  }
}

// Preparation in slices until nothing is left to prepare. Between slices the worker yields through
// a message to itself: a timer would wait 4 ms or more each time.
const yieldChannel = new MessageChannel();
let slice = null;
yieldChannel.port1.onmessage = () => slice();
function work() {
  if (working) return;
  working = true;
  slice = () => {
    const start = performance.now();
    pump();
    let done = false;
    while (!done && performance.now() - start < sliceMs) done = engine.advance(4096);
    if (done) {
      working = false;
      starting = false;
      pump();
    } else {
      yieldChannel.port2.postMessage(0);
    }
  };
  yieldChannel.port2.postMessage(0);
}

// The playground's audio output: plays the buffers its worker mixes, in order, and says which one
// it has begun, so the worker can keep a few ahead and the page can show what is heard.
// SPDX-License-Identifier: MIT
//
// This is the real-time thread: it copies samples and waits for nothing. Saying which buffer has
// begun is one small message per buffer; a counter in shared memory would need the page to be
// served cross-origin isolated, which a plain static host does not do.
'use strict';

class SongOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];     // { seq, left, right }, from the worker, in order
    this.current = null;
    this.offset = 0;
    this.feed = null;    // the worker's port
    this.underruns = 0;  // times the queue ran dry while playing
    this.playing = false; // the last quantum was filled
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.feed) {
        this.feed = message.feed;
        this.feed.onmessage = (e) => this.queue.push(e.data);
      } else if (message.clear) {
        this.queue.length = 0;
        this.current = null;
        this.playing = false;
      }
    };
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    let done = 0;
    while (done < left.length) {
      if (!this.current) {
        this.current = this.queue.shift() || null;
        this.offset = 0;
        if (!this.current) break;
        this.feed.postMessage(this.current.seq);
        this.port.postMessage(this.current.seq);
      }
      const n = Math.min(left.length - done, this.current.left.length - this.offset);
      left.set(this.current.left.subarray(this.offset, this.offset + n), done);
      right.set(this.current.right.subarray(this.offset, this.offset + n), done);
      done += n;
      this.offset += n;
      if (this.offset === this.current.left.length) this.current = null;
    }
    if (done < left.length) {
      left.fill(0, done);
      right.fill(0, done);
      if (this.playing) {
        // The queue ran dry mid-sound: the page counts it, the worker keeps more ahead.
        this.port.postMessage({ underruns: ++this.underruns });
        this.feed.postMessage({ dry: this.underruns });
      }
    }
    this.playing = done === left.length;
    return true;
  }
}

registerProcessor('song-output', SongOutput);

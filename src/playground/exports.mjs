// What the page makes of the song: its text, WAV and FLAC files as kusolvanta-render writes them,
// a note or instrument heard alone, and the demo playing it (its page, or one file).
// SPDX-License-Identifier: MIT
import { auditionSong } from './audition.mjs';
import { demoFile } from './play-scenes.mjs';
import { describe } from './status.mjs';
import { readRow, loopRows, loopRowsNeeded, fromRowNeeded } from './transport.mjs';
import { deviceRate as sampleRate } from 'kusolvanta-constants';

const $ = (id) => document.getElementById(id);

export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

const mib = (bytes) => (bytes / 1048576).toFixed(1);

// `wavWorker`: an audio worker of its own, away from the sound; `flacWorker`: the FLAC encoder;
// `view`: the song's editor; `words()`: the text engine (null while it loads); `tracks`:
// tracks-panel.mjs's; `versions`: versions.mjs's; `library`: the kept songs; `scenesText()`: the
// scenes; `songName()`: the open song's name; `status(words, aboutText)`: the status line.
export function createExports({ wavWorker, flacWorker, view, words, tracks, versions, library, scenesText, songName, status }) {
  let wavBusy = false;        // the WAV worker renders: one file or audition at a time
  let auditionContext = null; // the output of what is heard alone, over whatever else plays

  // The file name for the open song: its name, in what file systems take.
  const fileName = () => songName().replace(/[\\/:*?"<>|\x00-\x1f]+/g, ' ').trim().slice(0, 80) || 'song';

  // kusolvanta-render's file for this song and these choices: the loop's rows when it is on, else
  // from the row field to the song's own end; the tracks muted or left out by a solo.
  function saveWav(format) {
    if (wavBusy) return;
    const loopOn = $('loop').checked;
    const span = loopOn ? loopRows() : { from: readRow($('from')), to: -1 };
    if (span?.from == null) {
      status(loopOn ? loopRowsNeeded : fromRowNeeded);
      return;
    }
    const { from, to } = span;
    wavBusy = true;
    const text = view.state.doc.toString();
    const silenced = tracks.muteMask();
    const left = tracks.leftOut();
    const base = fileName();
    const wavName = `${base}${loopOn ? `-rows-${from}-${to - 1}` : from > 0 ? `-from-${from}` : ''}.wav`;
    const name = format === 'flac' ? wavName.replace(/\.wav$/, '.flac') : wavName;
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
            status(`${name}: ${mib(flac.bytes.length)} MiB, decoding to the WAV file ${command} writes`);
          }
          wavBusy = false;
        };
        flacWorker.postMessage({ wav: data.bytes }, [data.bytes.buffer]);
        return;
      } else if (data.type === 'wav') {
        download(new Blob([data.bytes], { type: 'audio/wav' }), name);
        status(`${name}: ${mib(data.bytes.length)} MiB, as ${command} writes it`);
      } else if (data.type === 'wav-refused') {
        status(`no WAV: ${data.message}`);
      } else {
        return;
      }
      wavBusy = false;
    };
    wavWorker.postMessage({ type: 'wav', text, span: { from, to, silenced }, sampleBytes: versions.sampleBytesOf(text) });
  }

  // The note or instrument under the cursor alone: a song of its own, rendered by the WAV worker
  // and played once over whatever else plays.
  function audition() {
    const pos = view.state.selection.main.head;
    const line = view.state.doc.lineAt(pos);
    const engine = words();
    if (!engine) {
      status('nothing to hear alone yet: the page is still loading');
      return;
    }
    const made = auditionSong(engine, view.state.doc.toString().split('\n'), line.number - 1, pos - line.from);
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

  // Why the demo's page cannot play the latest version (said), or false when it can.
  function demoCannotPlay() {
    const check = versions.latest();
    if (check?.error) {
      status(`the demo cannot play this version: ${describe(check.error)}`, true);
      return true;
    }
    if (check && check.sampleBytes > check.demoPoolBytes) {
      status(`the demo's page has ${mib(check.demoPoolBytes)} MiB of sample memory and this song needs ${mib(check.sampleBytes)} MiB, ` +
        'so it plays here and in kusolvanta-render, not there');
      return true;
    }
    return false;
  }

  return {
    fileName,
    saveText: () => download(new Blob([view.state.doc.toString()], { type: 'text/plain' }), `${fileName()}.txt`),
    saveWav: () => saveWav('wav'),
    saveFlac: () => saveWav('flac'),
    audition,
    // The WAV worker failed: the buttons waiting for it are free again.
    wavFailed() {
      wavBusy = false;
    },

    // The demo's page reads the song and its scenes from the kept songs, by the id its link names.
    async seeIt() {
      if (demoCannotPlay()) return;
      await library.save();
      const kept = library.seeItSong();
      if (!kept.id) {
        status(`the demo's page cannot get the song: ${kept.reason}`);
        return;
      }
      window.open(`index.html#playground=${encodeURIComponent(kept.id)}`, '_blank');
      status(`the demo's page opens with "${library.current().name}" in place of its music`);
    },

    // The demo in one HTML file that plays from the disk, with this song and the scenes.
    async downloadDemo() {
      if (demoCannotPlay()) return;
      const name = `${fileName()}.html`;
      try {
        const file = new Blob([await demoFile(view.state.doc.toString(), scenesText())], { type: 'text/html' });
        download(file, name);
        status(`${name}: the demo with this song and the scenes in one file (${Math.ceil(file.size / 1024)} KiB) that plays from the disk`);
      } catch (error) {
        status(`no demo file: ${error.message}`);
      }
    },
  };
}

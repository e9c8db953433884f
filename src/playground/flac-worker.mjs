// The playground's FLAC worker: a WAV file's bytes in, the FLAC file out (or why not), away from the page.
// SPDX-License-Identifier: MIT
import { flacFromWav } from './flac.mjs';

onmessage = ({ data }) => {
  let bytes;
  try {
    bytes = flacFromWav(data.wav);
  } catch (error) {
    postMessage({ error: error.message });
    return;
  }
  postMessage({ bytes }, [bytes.buffer]);
};

// The playground's FLAC worker: a WAV file's bytes in, the FLAC file out, away from the page.
// SPDX-License-Identifier: MIT
import { flacFromWav } from './flac.mjs';

onmessage = ({ data }) => {
  const bytes = flacFromWav(data.wav);
  postMessage({ bytes }, [bytes.buffer]);
};

// The playground's picture engine (play-picture.js, the demo's visuals and the scene parser in
// WebAssembly on the page's thread, with the editors' text engine): loading it on the canvas, and
// its calls in the page's terms.
// SPDX-License-Identifier: MIT
import { wordsOf } from './words.mjs';

// The engine drawing into `canvas`: a promise of the calls below. `drawing` is false when the
// browser gives the page no WebGL: the scenes are still read, nothing is drawn.
export async function loadPicture(canvas) {
  await new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'play-picture.js';
    script.onload = resolve;
    script.onerror = () => reject(new Error('play-picture.js could not be loaded'));
    document.head.append(script);
  });
  const m = await window.createPicture({
    canvas,
    // The GL emulation announces itself on every load; that is not news to anyone.
    printErr: (text) => { if (!/^WARNING: using emscripten GL/.test(text)) console.error(text); },
  });
  const drawing = m._pcStart() === 1;
  const encoder = new TextEncoder();
  return {
    drawing,
    gl: m.ctx,
    words: wordsOf(m),  // the text engine, drawing or not
    // Reads a scene text: { taken, refusal: null | { line, column, message, words }, warnings: [{ line, column, message }] }.
    // A refused text leaves the scenes drawn as they were.
    takeScenes(text) {
      const bytes = encoder.encode(text);
      const at = m._malloc(bytes.length + 1);
      m.HEAPU8.set(bytes, at);
      const taken = m._pcTakeScenes(at, bytes.length) === 1;
      m._free(at);
      let refusal = null;
      if (!taken) {
        const words = m.UTF8ToString(m._pcRefusal());
        refusal = { line: m._pcRefusalLine(), column: m._pcRefusalColumn(), words,
          message: words.replace(/^line \d+, column \d+: /, '') };
      }
      const warnings = [];
      for (let i = 0; i < m._pcWarningCount(); i++)
        warnings.push({ line: m._pcWarningLine(i), column: m._pcWarningColumn(i), message: m.UTF8ToString(m._pcWarningText(i)) });
      return { taken, refusal, warnings };
    },
    restart: (fewerFlashes) => m._pcRestart(fewerFlashes ? 1 : 0),
    heardBuffer: (peak) => m._pcHeardBuffer(peak),
    // True when a frame was drawn.
    frame: (ms, heardFrame, rowFrames) => drawing && m._pcFrame(ms, heardFrame, rowFrames) === 1,
    sceneLineDrawn: () => m._pcSceneLineDrawn(),
    scenesEnd: () => m._pcScenesEnd(),
  };
}

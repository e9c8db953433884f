// Makes the template of a downloaded demo from the build's demo page and engine: one HTML file with
// the engine inside (deflated, in base64), and an empty block for the song and scenes, which the
// playground fills (demo-file.mjs). Empty, it plays the demo's own.
// usage: node make-demo-file.mjs PAGE ENGINE_JS ENGINE_WASM LOADER OUTPUT
// SPDX-License-Identifier: MIT
import fs from 'node:fs';
import zlib from 'node:zlib';
import { emptyTextsBlock } from './demo-file.mjs';

const args = process.argv.slice(2);
if (args.length !== 5 || args[0].startsWith('-')) {
  console.error('usage: node make-demo-file.mjs PAGE ENGINE_JS ENGINE_WASM LOADER OUTPUT');
  process.exit(args[0] === '--help' || args[0] === '-h' ? 0 : 2);
}
const [pagePath, jsPath, wasmPath, loaderPath, outPath] = args;
const page = fs.readFileSync(pagePath, 'utf8');

// The page loads its engine between these marks; the file has it inside instead.
const engineFrom = page.indexOf('<!-- engine:');
const engineTo = page.indexOf('<!-- /engine -->');
const headEnd = page.indexOf('</head>');
if (engineFrom < 0 || engineTo < engineFrom || headEnd < 0 || headEnd > engineFrom) {
  console.error(`make-demo-file.mjs: ${pagePath} has no <!-- engine: ... <!-- /engine --> marks after its head`);
  process.exit(1);
}
const pack = (file) => zlib.deflateRawSync(fs.readFileSync(file), { level: 9 }).toString('base64');
const engine = `<script type="application/octet-stream" id="engineJs">${pack(jsPath)}</script>\n` +
  `<script type="application/octet-stream" id="engineWasm">${pack(wasmPath)}</script>\n` +
  `<script>\n${fs.readFileSync(loaderPath, 'utf8')}</script>\n`;
// The texts' block comes before the page's script, which reads it as it runs.
const file = page.slice(0, headEnd) + emptyTextsBlock + '\n' + page.slice(headEnd, engineFrom) + engine +
  page.slice(engineTo + '<!-- /engine -->'.length);
fs.writeFileSync(`${outPath}.tmp`, file);
fs.renameSync(`${outPath}.tmp`, outPath);

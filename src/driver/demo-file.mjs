// A downloaded demo: the demo's page with its engine inside (made at build time by
// make-demo-file.mjs), given a song and scenes as data. The page reads them from this block.
// SPDX-License-Identifier: MIT

// The song and scenes as JSON in a block the browser never runs. No '<' is left raw, so no text
// can end the block or open a comment in it: a comment holding </script> stays a comment.
export function textsBlock(texts) {
  return `<script type="application/json" id="demoTexts">${JSON.stringify(texts).replace(/</g, '\\u003c')}</script>`;
}

// The template's block: no texts, so the template plays the demo's own song and scenes.
export const emptyTextsBlock = textsBlock({});

// The template `page` with `song` and `scenes` (strings) in place of its empty block.
export function fillDemoFile(page, song, scenes) {
  const at = page.indexOf(emptyTextsBlock);
  if (at < 0 || page.indexOf(emptyTextsBlock, at + 1) >= 0) throw new Error('the demo file\'s template has no one place for the texts');
  return page.slice(0, at) + textsBlock({ song, scenes }) + page.slice(at + emptyTextsBlock.length);
}

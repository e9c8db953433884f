// The playground's scenes editor: the scene format's highlighting, hover help from its manual and
// completion, with the format's words from the constants the engine printed. The text itself is
// read only by the engine's parser: as a whole by the picture's (picture.mjs), whose refusal and
// warnings come back as marks, and line by line by the text engine (words.mjs).
// SPDX-License-Identifier: MIT
import { hoverTooltip } from '@codemirror/view';
import { autocompletion } from '@codemirror/autocomplete';
import { setDiagnostics } from '@codemirror/lint';
import { maxSceneBytes, sceneEffectNames, sceneSettings, sceneGlideNames } from 'kusolvanta-constants';
import { wordAt, wordHighlighting } from './words.mjs';

export { maxSceneBytes };

// Why `text` cannot be a scene text (one sentence), or null when it can.
export function sceneTextProblem(text) {
  if (text.includes('\0')) return 'the text holds a NUL character, which no scene text has';
  if (text.length > maxSceneBytes || new TextEncoder().encode(text).length > maxSceneBytes)
    return `the scene text is larger than ${maxSceneBytes / 1024} KiB, which no scene text comes near`;
  return null;
}

// The highlighting of the scene format: the text engine's words (words.mjs) by their kinds, the
// rest of a line the parser refuses as a mistake. `engine()` gives the engine, or null while it loads.
const sceneStyles = {
  head: 'heading', row: 'number', separator: 'punctuation', effect: 'atom', setting: 'labelName', value: 'number',
  glide: 'keyword', refused: 'invalid', comment: 'comment',
};
export const sceneHighlighting = (engine) => wordHighlighting({
  name: 'kusolvanta-scenes',
  ask: (text) => engine()?.sceneLine(text),
  style: (w) => sceneStyles[w.kind],
});

// The manual's words, from the help the build made of it: each term (an effect, a setting) and
// each section's first paragraph.
export function readSceneHelp(root) {
  const terms = new Map();
  const short = (text) => {
    const clean = text.replace(/\s+/g, ' ').trim();
    return clean.length > 420 ? `${clean.slice(0, clean.lastIndexOf(' ', 400))} …` : clean;
  };
  for (const dt of root.querySelectorAll('dt')) {
    if (dt.nextElementSibling) terms.set(dt.textContent.trim().split(/\s+/)[0], `${dt.textContent.trim()}: ${short(dt.nextElementSibling.textContent)}`);
  }
  for (const h3 of root.querySelectorAll('h3')) {
    let next = h3.nextElementSibling;
    while (next && next.tagName !== 'P' && next.tagName !== 'H3') next = next.nextElementSibling;
    if (next && next.tagName === 'P') terms.set(h3.textContent.trim(), short(next.textContent));
  }
  return terms;
}

// What the pointer is on, in the manual's words, or null: `word` the engine's word there, `line`
// the engine's reading of its line.
function describe(word, line, help) {
  const say = (term) => help.get(term) || null;
  if (!word || word.kind === 'comment' || word.kind === 'separator') return null;
  const isEnd = line.words[0]?.kind === 'head' && line.words[0].index === 1;
  switch (word.kind) {
    case 'head':
      return say(isEnd ? 'THE END' : 'SCENES');
    case 'row':
      return isEnd ? say('THE END') : say('ROWS');
    case 'effect':
      return say(word.index < 0 ? 'none' : sceneEffectNames[word.index]) || say('SCENES');
    case 'setting':
    case 'value':
      return say(sceneSettings[word.index].name) || say('SETTINGS');
    case 'glide':
      return say('GLIDES');
    case 'refused':
      return line.refusal;
    default:
      return null;
  }
}

// What a word typed after the engine's words `before` (those ending before it) would be: head,
// effects, setting, glide, or null (a row, a value, or after a refusal: nothing to offer).
function expected(before) {
  const last = before[before.length - 1];
  if (!last) return 'head';
  if (before[0].kind === 'head' && before[0].index === 1) return null;  // an end line: a row or song
  if (last.kind === 'separator') return before[before.length - 2]?.kind === 'row' ? 'effects' : 'setting';
  return { effect: 'effects', value: 'glide' }[last.kind] ?? null;
}

// Hover help and completion for the scenes editor; `help()` gives readSceneHelp's terms (empty
// until the help has loaded), `engine()` the text engine (null while it loads).
export function sceneHelp(help, engine) {
  const hover = hoverTooltip((view, pos) => {
    const words = engine();
    if (!words) return null;
    const line = view.state.doc.lineAt(pos);
    const read = words.sceneLine(line.text);
    const word = wordAt(read.words, pos - line.from);
    const said = describe(word, read, help());
    if (!said) return null;
    return {
      pos: line.from + word.from,
      end: line.from + word.to,
      above: true,
      create: () => {
        const dom = document.createElement('div');
        dom.className = 'cm-song-help';
        dom.textContent = said;
        return { dom };
      },
    };
  });

  const complete = (context) => {
    const words = engine();
    if (!words) return null;
    const line = context.state.doc.lineAt(context.pos);
    const typed = context.matchBefore(/[A-Za-z0-9_.+-]*/);
    const read = words.sceneLine(line.text);
    const start = typed.from - line.from;
    if (read.words.some((w) => w.kind === 'comment' && w.from < start)) return null;
    const part = expected(read.words.filter((w) => w.to <= start && w.kind !== 'refused' && w.kind !== 'comment'));
    const detail = (term) => (help().get(term) || '').replace(/^[^:]*: /, '').split(/[.;(]/)[0];
    let options = [];
    if (part === 'head') {
      options = [{ label: 'scene', apply: 'scene ', detail: 'a scene: scene ROW: EFFECTS, SETTING VALUE ...' },
        { label: 'end:', apply: 'end: ', detail: 'where the timeline ends: a row, or song' }];
    } else if (part === 'effects') {
      options = [...sceneEffectNames.map((e) => ({ label: e, type: 'constant', detail: detail(e) })),
        { label: 'none', type: 'constant', detail: 'no effect: the feedback and glow alone' }];
    } else if (part === 'setting') {
      options = sceneSettings.map((s) => ({ label: s.name, type: 'property', detail: `${s.min} .. ${s.max}${s.whole ? ', whole' : ''}` }));
    } else if (part === 'glide') {
      options = sceneGlideNames.map((g) => ({ label: g, type: 'keyword', detail: 'glide to the next scene\'s value' }));
    }
    if (!options.length || (!typed.text && !context.explicit)) return null;
    return { from: typed.from, options, validFor: /^[A-Za-z0-9_.+-]*$/ };
  };

  // As in the song's editor: completion when asked for (Ctrl+Space).
  return [hover, autocompletion({ override: [complete], activateOnTyping: false, interactionDelay: 0 })];
}

// The engine's marks on `view`'s text as it was read (`text`, with `changes` made since): the
// refusal at its line and column, each warning at its line. Returns the marks as listed.
export function markScenes(view, text, changes, { refusal, warnings }) {
  const lines = text.split('\n');
  const marks = [];
  const add = (line, column, severity, message) => {
    const index = Math.min(Math.max(line, 1), lines.length) - 1;
    const start = lines.slice(0, index).reduce((sum, l) => sum + l.length + 1, 0);
    const end = start + lines[index].length;
    const at = Math.min(start + Math.max(column - 1, 0), end);
    const from = changes.mapPos(column > 0 ? at : start, -1);
    marks.push({ line: index + 1, from, to: Math.max(from, changes.mapPos(end, 1)), severity, message });
  };
  if (refusal) add(refusal.line, refusal.column, 'error', refusal.message);
  for (const w of warnings) add(w.line, w.column, 'warning', w.message);
  view.dispatch(setDiagnostics(view.state, marks.map(({ from, to, severity, message }) => ({ from, to, severity, message }))));
  return marks;
}

// The playground's scenes editor: the scene format's highlighting, hover help from its manual and
// completion, with the format's words from the constants the engine printed. The text itself is
// read only by the engine (picture.mjs), whose refusal and warnings come back as marks.
// SPDX-License-Identifier: MIT
import { hoverTooltip } from '@codemirror/view';
import { autocompletion } from '@codemirror/autocomplete';
import { setDiagnostics } from '@codemirror/lint';
import { maxSceneBytes, sceneEffectNames, sceneSettings, sceneGlideNames } from 'kusolvanta-constants';

export { maxSceneBytes };
const settingNames = sceneSettings.map((s) => s.name);
const word = /[A-Za-z0-9_.+-]/;

// Why `text` cannot be a scene text (one sentence), or null when it can.
export function sceneTextProblem(text) {
  if (text.includes('\0')) return 'the text holds a NUL character, which no scene text has';
  if (text.length > maxSceneBytes || new TextEncoder().encode(text).length > maxSceneBytes)
    return `the scene text is larger than ${maxSceneBytes / 1024} KiB, which no scene text comes near`;
  return null;
}

// A line's first word as its head, numbers, the effects, settings and glides by their kinds.
export const sceneHighlighting = {
  name: 'kusolvanta-scenes',
  startState: () => ({ head: true }),
  token(stream, state) {
    if (stream.sol()) state.head = true;
    if (stream.eatSpace()) return null;
    if (stream.peek() === '#') {
      stream.skipToEnd();
      return 'comment';
    }
    if (stream.eat(':') || stream.eat(',')) return 'punctuation';
    if (!stream.eatWhile(word)) {
      stream.next();
      return 'invalid';
    }
    const text = stream.current();
    if (state.head) {
      state.head = false;
      return 'heading';
    }
    if (/^[+-]?(\d+(\.\d+)?)$/.test(text)) return 'number';
    if (sceneEffectNames.includes(text)) return 'atom';
    if (settingNames.includes(text)) return 'labelName';
    if (sceneGlideNames.includes(text)) return 'keyword';
    return null;
  },
};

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

// Where `column` stands in a scene line: { part: head | row (a scene's, or the end's) | effects |
// setting | value | glide | comment, word, from, to, setting }.
export function scenePlace(line, column) {
  const hash = line.indexOf('#');
  if (hash >= 0 && column > hash) return { part: 'comment' };
  let from = column;
  while (from > 0 && word.test(line[from - 1])) from--;
  let to = column;
  while (to < line.length && word.test(line[to])) to++;
  const text = line.slice(from, to);
  const before = line.slice(0, from);
  const place = { word: text, from, to };
  if (!/\S/.test(before)) return { ...place, part: 'head' };
  const colon = before.indexOf(':');
  if (colon < 0 || /^\s*end\b/.test(line)) return { ...place, part: 'row' };
  const comma = before.lastIndexOf(',');
  if (comma < 0) return { ...place, part: 'effects' };
  const earlier = before.slice(comma + 1).trim().split(/\s+/).filter(Boolean);
  const part = earlier.length === 0 ? 'setting' : earlier.length === 1 ? 'value' : 'glide';
  return { ...place, part, setting: earlier[0] };
}

// What the pointer is on, in the manual's words, or null.
function describe(place, help, head) {
  const say = (term) => help.get(term) || null;
  if (!place.word || place.part === 'comment') return null;
  if (place.part === 'head') return say(place.word === 'end' ? 'THE END' : 'SCENES');
  if (place.part === 'row') return head === 'end' ? say('THE END') : say('ROWS');
  if (place.part === 'effects') return say(place.word) || say('SCENES');
  if (place.part === 'setting') return say(place.word) || say('SETTINGS');
  if (place.part === 'value') return say(place.setting) || say('SETTINGS');
  return say('GLIDES');
}

// Hover help and completion for the scenes editor; `help()` gives readSceneHelp's terms (empty
// until the help has loaded).
export function sceneHelp(help) {
  const hover = hoverTooltip((view, pos) => {
    const line = view.state.doc.lineAt(pos);
    const place = scenePlace(line.text, pos - line.from);
    const words = describe(place, help(), line.text.trim().split(/[\s:]/)[0]);
    if (!words) return null;
    return {
      pos: line.from + place.from,
      end: line.from + place.to,
      above: true,
      create: () => {
        const dom = document.createElement('div');
        dom.className = 'cm-song-help';
        dom.textContent = words;
        return { dom };
      },
    };
  });

  const complete = (context) => {
    const line = context.state.doc.lineAt(context.pos);
    const place = scenePlace(line.text, context.pos - line.from);
    const typed = context.matchBefore(/[A-Za-z0-9_.+-]*/);
    const detail = (term) => (help().get(term) || '').replace(/^[^:]*: /, '').split(/[.;(]/)[0];
    let options = [];
    if (place.part === 'head') {
      options = [{ label: 'scene', apply: 'scene ', detail: 'a scene: scene ROW: EFFECTS, SETTING VALUE ...' },
        { label: 'end:', apply: 'end: ', detail: 'where the timeline ends: a row, or song' }];
    } else if (place.part === 'effects') {
      options = [...sceneEffectNames.map((e) => ({ label: e, type: 'constant', detail: detail(e) })),
        { label: 'none', type: 'constant', detail: 'no effect: the feedback and glow alone' }];
    } else if (place.part === 'setting') {
      options = sceneSettings.map((s) => ({ label: s.name, type: 'property', detail: `${s.min} .. ${s.max}${s.whole ? ', whole' : ''}` }));
    } else if (place.part === 'glide') {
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

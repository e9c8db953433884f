// The playground's help in the editor: what the field under the pointer is (in the manual's own
// words, from the help panel the manual makes) and completion of notes, commands, waves and
// pattern numbers.
// SPDX-License-Identifier: MIT
import { hoverTooltip } from '@codemirror/view';
import { autocompletion } from '@codemirror/autocomplete';

export const instrumentFields = ['WAVE', 'ATTACK', 'DECAY', 'SUSTAIN', 'RELEASE', 'MODULATION', 'SWEEP', 'PAN', 'SMOOTHING'];
export const waves = ['kantti', 'sini', 'saha', 'kohina'];
const commands = ['echo1', 'echo0', 'stop', 'vol', 'sld'];
const naturals = 'cdefgab';
const sharpable = 'CDFGA';  // no E-sharp or B-sharp: E and B have no uppercase
export const noteNames = [];
for (let octave = 1; octave <= 6; octave++) {
  for (const n of naturals) {
    noteNames.push(`${n}${octave}`);
    if (sharpable.includes(n.toUpperCase())) noteNames.push(`${n.toUpperCase()}${octave}`);
  }
}

// The manual's definitions from the help panel's HTML: term -> its text, one sentence or a few.
export function readHelp(root) {
  const terms = new Map();
  const short = (text) => {
    const clean = text.replace(/\s+/g, ' ').trim();
    return clean.length > 420 ? `${clean.slice(0, clean.lastIndexOf(' ', 400))} …` : clean;
  };
  for (const dt of root.querySelectorAll('dt')) {
    const dd = dt.nextElementSibling;
    if (!dd) continue;
    for (const term of dt.textContent.split(/,\s*/)) terms.set(term.trim(), short(dd.textContent));
  }
  // A section's first paragraph: what a head (bpm, iN, pN, tN) is.
  for (const h3 of root.querySelectorAll('h3')) {
    let next = h3.nextElementSibling;
    while (next && next.tagName !== 'P' && next.tagName !== 'H3') next = next.nextElementSibling;
    if (next && next.tagName === 'P') terms.set(h3.textContent.trim(), short(next.textContent));
  }
  return terms;
}

// The field of a song line at `column`: { kind: bpm | instrument | pattern | track | comment |
// other, number, index (0 the head, 1 the first field...), word, from, to (columns), previous }.
export function fieldAt(line, column) {
  if (/^\s*#/.test(line)) return { kind: 'comment' };
  const colon = line.indexOf(':');
  const head = (colon < 0 ? line : line.slice(0, colon)).replace(/ /g, '');
  const match = /^(bpm|[ipt])(\d*)$/.exec(head);
  const kind = !match ? 'other' : match[1] === 'bpm' ? 'bpm' : { i: 'instrument', p: 'pattern', t: 'track' }[match[1]];
  const number = match && match[2] ? Number(match[2]) : null;
  if (colon < 0 || column <= colon) return { kind, number, index: 0, word: head, from: 0, to: colon < 0 ? line.length : colon };
  // Fields after the colon; empty ones (two commas in a row) do not count.
  let index = 0;
  let previous = null;
  for (let at = colon + 1; at <= line.length;) {
    let end = line.indexOf(',', at);
    if (end < 0) end = line.length;
    const word = line.slice(at, end).replace(/ /g, '');
    if (word) index++;
    if (column >= at && column <= end) return { kind, number, index: word ? index : index + 1, word, from: at, to: end, previous };
    if (word) previous = word;
    at = end + 1;
  }
  return { kind, number, index: index + 1, word: '', from: line.length, to: line.length, previous };
}

// What the pointer is on, in words, or null. `rowFrames`: the engine's frames of a row at the
// tempo under the pointer (0: none plays at it), for a tempo field.
export function describeField(field, help, rowFrames = 0) {
  const say = (term) => help.get(term) || '';
  if (!field || field.kind === 'comment' || field.kind === 'other') return null;
  if (field.index === 0) {
    const section = { bpm: 'TEMPO', instrument: 'INSTRUMENTS', pattern: 'PATTERNS', track: 'TRACKS' }[field.kind];
    return say(section) || null;
  }
  if (field.kind === 'bpm')
    return rowFrames > 0 ? `tempo ${tempoOf(field)}: a row is ${rowFrames} frames. ${say('TEMPO')}` : say('TEMPO');
  if (field.kind === 'instrument') {
    const name = instrumentFields[field.index - 1];
    if (!name) return 'fields after the ninth are ignored';
    return `${name} of instrument ${field.number}: ${say(name)}`;
  }
  if (field.kind === 'pattern') {
    if (field.previous === 'vol' || field.previous === 'sld') return `the number for ${field.previous}: ${say(`${field.previous}`)}`;
    if (noteNames.includes(field.word)) {
      const sharp = field.word[0] === field.word[0].toUpperCase();
      return `note ${field.word[0].toUpperCase()}${sharp ? '♯' : ''}${field.word[1]}` +
        `${sharp ? ` (uppercase: the sharp above ${field.word[0].toLowerCase()})` : ''}. ${say('c1 to b6')}`;
    }
    for (const c of commands) if (field.word === c || field.word.startsWith(`${c},`)) return `${c}: ${say(c)}`;
    return `"${field.word}": ${say('anything else')}`;
  }
  if (field.kind === 'track') {
    if (field.word === 'loop') return 'loop: the track goes back to its first pattern and plays on';
    return `${field.word}: pattern ${Number(field.word.replace(/^\D*/, '')) || 0}, played by track ${field.number} with instrument ${field.number}`;
  }
  return null;
}

// The tempo a tempo field gives, as a whole number the engine can take, or null.
function tempoOf(field) {
  const tempo = Number(field.word);
  return Number.isInteger(tempo) && Math.abs(tempo) < 2 ** 31 ? tempo : null;
}

// The editor's hover help and completion; `help()` gives the manual's definitions (readHelp),
// empty until the help has loaded; `rowFrames(bpm)` the engine's answer for a tempo (a promise).
export function songHelp(help, rowFrames) {
  const hover = hoverTooltip(async (view, pos) => {
    const line = view.state.doc.lineAt(pos);
    const field = fieldAt(line.text, pos - line.from);
    const tempo = field.kind === 'bpm' && field.index > 0 ? tempoOf(field) : null;
    const words = describeField(field, help(), tempo === null ? 0 : await rowFrames(tempo));
    if (!words) return null;
    return {
      pos: line.from + field.from,
      end: line.from + field.to,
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
    const field = fieldAt(line.text, context.pos - line.from);
    const typed = context.matchBefore(/[A-Za-z0-9-]*/);
    const detail = (term) => (help().get(term) || '').split('. ')[0];
    let options = [];
    if (field.kind === 'comment') return null;
    if (field.index === 0) {
      const next = (letter) => {
        const used = new Set(context.state.doc.toString().split('\n').map((l) => new RegExp(`^\\s*${letter}\\s*(\\d+)\\s*:`).exec(l)?.[1]).filter(Boolean).map(Number));
        let n = 1;
        while (used.has(n)) n++;
        return `${letter}${n}:`;
      };
      options = [
        { label: 'bpm:', detail: 'the tempo' },
        { label: next('i'), detail: 'an instrument' },
        { label: next('p'), detail: 'a pattern' },
        { label: next('t'), detail: 'a track' },
      ];
    } else if (field.kind === 'instrument' && field.index === 1) {
      options = waves.map((w) => ({ label: w, type: 'keyword', detail: 'wave' }));
    } else if (field.kind === 'pattern' && field.previous !== 'vol' && field.previous !== 'sld') {
      options = [
        ...commands.map((c) => ({ label: c, type: 'keyword', detail: detail(c) })),
        { label: '00', detail: 'an empty row' },
        ...noteNames.map((n) => ({ label: n, type: 'constant' })),
      ];
    } else if (field.kind === 'track') {
      const patterns = [...context.state.doc.toString().matchAll(/^\s*p\s*(\d+)\s*:/gm)].map((m) => Number(m[1]));
      options = [...new Set(patterns)].sort((a, b) => a - b).map((n) => ({ label: `p${n}`, type: 'variable', detail: 'pattern' }));
      options.push({ label: 'loop', type: 'keyword', detail: 'play the track again from its start' });
    }
    if (!options.length || (!typed && !context.explicit)) return null;
    return { from: typed ? typed.from : context.pos, options, validFor: /^[A-Za-z0-9-]*$/ };
  };

  // Completion only when asked for (Ctrl+Space): Enter while typing a song stays a new line, and
  // Enter right after asking takes the choice.
  return [hover, autocompletion({ override: [complete], activateOnTyping: false, interactionDelay: 0 })];
}

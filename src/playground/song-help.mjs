// The playground's help in the editor: what the field under the pointer is (in the manual's own
// words, from the help panel the manual makes) and completion of notes, commands, waves and
// pattern numbers.
// SPDX-License-Identifier: MIT
import { hoverTooltip } from '@codemirror/view';
import { autocompletion } from '@codemirror/autocomplete';
import { noteNames, commandNames, waveNames, instrumentFieldNames } from 'kusolvanta-constants';
import { wordAt } from './words.mjs';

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

// What stands at `column` of a song line, as the text engine `words` reads it: { kind (the line's),
// number (its head's), word (the word there, or null), previous (the word before it), text (the
// word's text) }. `typed`: the kind a field typed at a place between fields would have, asked of
// the engine with a placeholder there (a cursor after "vol," stands at vol's number).
function songPlace(words, line, column, typed = false) {
  let { kind, words: list } = words.songLine(line);
  const headOf = (l) => l.find((w) => w.kind === 'head');
  const number = headOf(list)?.value ?? null;
  let word = wordAt(list, column);
  if (!word && typed) {
    list = words.songLine(`${line.slice(0, column)}x${line.slice(column)}`).words;
    word = wordAt(list, column + 1);
    if (word) word = { ...word, to: column };
  }
  const fields = list.filter((w) => w.kind !== 'separator');
  const previous = word ? fields[fields.indexOf(fields.find((w) => w.from === word.from)) - 1] ?? null : null;
  return { kind, number, word, previous, text: word ? line.slice(word.from, word.to) : '' };
}

// What the pointer is on, in words, or null.
function describePlace(place, help) {
  const say = (term) => help.get(term) || '';
  const { word, number, text } = place;
  if (!word) return null;
  switch (word.kind) {
    case 'head':
      return say({ tempo: 'TEMPO', instrument: 'INSTRUMENTS', pattern: 'PATTERNS', track: 'TRACKS' }[place.kind]) || null;
    case 'otherHead':
      return `"${text}" is no head the format knows (bpm, i, p or t after the blanks): the line is ignored`;
    case 'tempo':
      return word.index > 0 ? `tempo ${word.value}: a row is ${word.index} frames. ${say('TEMPO')}` : say('TEMPO');
    case 'wave':
    case 'unknownWave':
    case 'instrumentField': {
      const name = instrumentFieldNames[word.index].toUpperCase();
      return `${name} of instrument ${number}: ${say(name)}`;
    }
    case 'extraField':
      return `fields after ${instrumentFieldNames[instrumentFieldNames.length - 1]} are not read`;
    case 'note': {
      const name = noteNames[word.index];
      const sharp = name[0] !== name[0].toLowerCase();
      return `note ${name[0].toUpperCase()}${sharp ? '♯' : ''}${name.slice(1)}` +
        `${sharp ? ` (uppercase: the sharp above ${name[0].toLowerCase()})` : ''}. ${say(`${noteNames[0]} to ${noteNames[noteNames.length - 1]}`)}`;
    }
    case 'command':
      return `${text}: ${say(text)}`;
    case 'commandArgument': {
      const command = place.previous ? commandNames[place.previous.index - noteNames.length] : '';
      return `the number for ${command}: ${say(command)}`;
    }
    case 'emptyRow':
      return `"${text}": ${say('anything else')}`;
    case 'patternEntry':
      return `${text}: pattern ${word.value}, played by track ${number} with instrument ${number}`;
    case 'loop':
      return 'loop: the track goes back to its first pattern and plays on';
    default:
      return null;
  }
}

// The editor's hover help and completion; `help()` gives the manual's definitions (readHelp),
// empty until the help has loaded; `engine()` the text engine (words.mjs), null while it loads.
export function songHelp(help, engine) {
  const hover = hoverTooltip((view, pos) => {
    const words = engine();
    if (!words) return null;
    const line = view.state.doc.lineAt(pos);
    const place = songPlace(words, line.text, pos - line.from);
    const said = describePlace(place, help());
    if (!said) return null;
    return {
      pos: line.from + place.word.from,
      end: line.from + place.word.to,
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
    const typed = context.matchBefore(/[A-Za-z0-9-]*/);
    const place = songPlace(words, line.text, context.pos - line.from, true);
    const detail = (term) => (help().get(term) || '').split('. ')[0];
    // The numbers of the heads of each kind in the song, as the engine reads its lines.
    const heads = (kind) => {
      const numbers = new Set();
      for (const text of context.state.doc.iterLines()) {
        const read = words.songLine(text);
        const head = read.words.find((w) => w.kind === 'head');
        if (read.kind === kind && head && head.fits) numbers.add(head.value);
      }
      return numbers;
    };
    const next = (letter, kind) => {
      const used = heads(kind);
      let n = 1;
      while (used.has(n)) n++;
      return `${letter}${n}:`;
    };
    let options = [];
    const kind = place.word?.kind;
    if (kind === 'comment' || place.kind === 'comment') return null;
    if (kind === 'head' || kind === 'otherHead' || !place.word) {
      options = [
        { label: 'bpm:', detail: 'the tempo' },
        { label: next('i', 'instrument'), detail: 'an instrument' },
        { label: next('p', 'pattern'), detail: 'a pattern' },
        { label: next('t', 'track'), detail: 'a track' },
      ];
    } else if (kind === 'wave' || kind === 'unknownWave') {
      options = waveNames.map((w) => ({ label: w, type: 'keyword', detail: 'wave' }));
    } else if (kind === 'note' || kind === 'command' || kind === 'emptyRow') {
      options = [
        ...commandNames.map((c) => ({ label: c, type: 'keyword', detail: detail(c) })),
        { label: '00', detail: 'an empty row' },
        ...noteNames.map((n) => ({ label: n, type: 'constant' })),
      ];
    } else if (kind === 'patternEntry' || kind === 'loop') {
      options = [...heads('pattern')].sort((a, b) => a - b).map((n) => ({ label: `p${n}`, type: 'variable', detail: 'pattern' }));
      options.push({ label: 'loop', type: 'keyword', detail: 'play the track again from its start' });
    }
    if (!options.length || (!typed && !context.explicit)) return null;
    return { from: typed ? typed.from : context.pos, options, validFor: /^[A-Za-z0-9-]*$/ };
  };

  // Completion only when asked for (Ctrl+Space): Enter while typing a song stays a new line, and
  // Enter right after asking takes the choice.
  return [hover, autocompletion({ override: [complete], activateOnTyping: false, interactionDelay: 0 })];
}

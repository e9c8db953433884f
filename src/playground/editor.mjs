// The playground's editors: CodeMirror 6 set up for the song format (or the scene format), with its
// highlighting, the problems' gutter and the marks of what is being heard.
// SPDX-License-Identifier: MIT
import { Compartment, EditorState, StateEffect, StateField, Prec } from '@codemirror/state';
import { EditorView, Decoration, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter,
  drawSelection } from '@codemirror/view';
import { StreamLanguage, syntaxHighlighting, HighlightStyle } from '@codemirror/language';
import { lintGutter } from '@codemirror/lint';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { tags } from '@lezer/highlight';
import { maxSongBytes, songTextProblem } from './songtext.mjs';

const setHeard = StateEffect.define();
const heardField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    marks = marks.map(tr.changes);
    for (const effect of tr.effects) if (effect.is(setHeard)) marks = effect.value;
    return marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});
const heardMark = Decoration.mark({ class: 'cm-heard' });

const songStyle = HighlightStyle.define([
  { tag: tags.heading, color: '#f0b060', fontWeight: 'bold' },
  { tag: tags.atom, color: '#8fd0ff' },
  { tag: tags.keyword, color: '#e59af0' },
  { tag: tags.number, color: '#a8e08a' },
  { tag: tags.labelName, color: '#f3d98b' },
  { tag: tags.comment, color: '#7c7c88', fontStyle: 'italic' },
  { tag: tags.invalid, color: '#ff8a80' },
  { tag: tags.punctuation, color: '#8a8a96' },
]);

const theme = EditorView.theme({
  '&': { backgroundColor: '#16161b', color: '#dcdce2', fontSize: '14px' },
  '.cm-content': { fontFamily: 'ui-monospace, "DejaVu Sans Mono", monospace', caretColor: '#fff' },
  '.cm-gutters': { backgroundColor: '#16161b', color: '#6c6c78', border: 'none' },
  '.cm-activeLine': { backgroundColor: 'rgba(255,255,255,0.04)' },
  '.cm-activeLineGutter': { backgroundColor: 'rgba(255,255,255,0.06)' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: '#3a4a6a' },
  '.cm-cursor': { borderLeftColor: '#fff' },
}, { dark: true });

// A change that would make the text unusable (over the size bound, or with a NUL character, as a
// paste or a drop may) is not made: `refused(reason)` hears why, and the text stays as it was.
// `textProblem(text)` says why a text cannot be one, or null; `maxBytes` is its bound.
function textBound(textProblem, maxBytes, refused) {
  return EditorState.transactionFilter.of((tr) => {
    if (!tr.docChanged) return tr;
    let nul = false;
    tr.changes.iterChanges((fromA, toA, fromB, toB, inserted) => { nul = nul || inserted.toString().includes('\0'); });
    const problem = nul ? textProblem('\0')
      : tr.newDoc.length > maxBytes / 3 ? textProblem(tr.newDoc.toString()) : null;
    if (!problem) return tr;
    refused(problem);
    return [];
  });
}

// An editor in `parent` holding `doc`, a song's unless told otherwise. `keys` are the page's
// shortcuts, ahead of the editor's own ([{ key, run }]); `edited(update)` hears every change of
// the text, `refused(reason)` a change that was not made; `extra`: more extensions; `highlighting`
// its stream tokenizer. Another kind of text brings its `textProblem`, `maxBytes` and `label`.
export function createEditor({ parent, doc, keys, edited, refused = () => {}, extra = [],
  highlighting, textProblem = songTextProblem, maxBytes = maxSongBytes, label = 'song text' }) {
  const language = new Compartment();
  const extensions = [
    lineNumbers(), highlightActiveLineGutter(), highlightActiveLine(), drawSelection(), history(),
    highlightSelectionMatches(), lintGutter(), heardField, theme,
    language.of(StreamLanguage.define(highlighting)), syntaxHighlighting(songStyle),
    Prec.highest(keymap.of(keys.map(({ key, run }) => ({ key, run: () => { run(); return true; } })))),
    keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap]),
    EditorView.contentAttributes.of({ 'aria-label': label }),
    EditorView.updateListener.of((update) => { if (update.docChanged) edited(update); }),
    textBound(textProblem, maxBytes, refused),
    extra,
  ];
  const view = new EditorView({ parent, state: EditorState.create({ doc, extensions }) });
  extensionsOf.set(view, extensions);
  rehighlighting.set(view, () => view.dispatch({ effects: language.reconfigure(StreamLanguage.define(highlighting)) }));
  return view;
}

// The text highlighted afresh: the tokenizer's answers changed (its engine has loaded).
export function rehighlight(view) {
  rehighlighting.get(view)();
}
const rehighlighting = new WeakMap();

// Another song in the editor, with an undo history of its own (undo never brings back the text
// of a different song). The update listener does not hear this: the caller says what changed.
export function startAfresh(view, doc) {
  view.setState(EditorState.create({ doc, extensions: extensionsOf.get(view) }));
}
const extensionsOf = new WeakMap();

// Marks the ranges ({ from, to }, in order) as being heard; none clears the marks. `follow`, a
// position, is scrolled into view when it is not in view already.
export function markHeard(view, ranges = [], follow = -1) {
  const effects = [setHeard.of(Decoration.set(ranges.map((r) => heardMark.range(r.from, r.to)), true))];
  if (follow >= 0) effects.push(EditorView.scrollIntoView(follow, { y: 'nearest' }));
  view.dispatch({ effects });
}

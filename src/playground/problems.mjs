// The problems of a version: listed under the editor and marked at their lines in it.
// SPDX-License-Identifier: MIT
import { setDiagnostics } from '@codemirror/lint';
import { describe } from './status.mjs';

// The problems of `version` ({ text, changes }: its text and the edits made since), marked where
// its lines now stand in `view` (typing may have gone on since) and listed in `list`, each a
// button to its line.
export function showProblems(view, list, version, error, warnings) {
  const lines = version.text.split('\n');
  const diagnostics = [];
  list.textContent = '';
  const add = (line, severity, message) => {
    const index = Math.min(Math.max(line, 1), lines.length) - 1;
    const start = lines.slice(0, index).reduce((sum, l) => sum + l.length + 1, 0);
    const at = { from: version.changes.mapPos(start, -1), to: version.changes.mapPos(start + lines[index].length, 1) };
    diagnostics.push({ from: at.from, to: at.to, severity, message });
    const item = document.createElement('li');
    item.className = severity;
    const button = document.createElement('button');
    button.textContent = describe({ line, message: `${severity === 'error' ? 'refused: ' : ''}${message}` });
    button.addEventListener('click', () => {
      view.dispatch({ selection: { anchor: at.from }, scrollIntoView: true });
      view.focus();
    });
    item.append(button);
    list.append(item);
  };
  if (error) add(error.line, 'error', error.message);
  for (const w of warnings) add(w.line, 'warning', w.message);
  view.dispatch(setDiagnostics(view.state, diagnostics));
}

// The playground's editor on a narrow screen (a phone): long lines wrap, so that a line's head
// (`p10:`) stays in view beside its entries instead of scrolling off to the left; hover help
// (a touch is a hover) stands at the top or the bottom of the screen, away from the line being
// edited, instead of over the lines around it.
// SPDX-License-Identifier: MIT
import { Compartment } from '@codemirror/state';
import { EditorView, ViewPlugin } from '@codemirror/view';

// The width below which the page takes its phone layout (play.html's media query).
const narrow = window.matchMedia('(max-width: 760px)');
const wrapping = new Compartment();
const wrapNow = () => (narrow.matches ? EditorView.lineWrapping : []);

export function narrowScreen() {
  return [
    wrapping.of(wrapNow()),
    ViewPlugin.define((view) => {
      // Also when a new state (another song) brought the width of when the page loaded.
      const follow = () => {
        if ((wrapping.get(view.state) === EditorView.lineWrapping) !== narrow.matches)
          view.dispatch({ effects: wrapping.reconfigure(wrapNow()) });
      };
      queueMicrotask(follow);
      narrow.addEventListener('change', follow);
      // Hover tooltips are mounted straight into the editor's element.
      const place = () => view.requestMeasure({
        read: () => narrow.matches && view.coordsAtPos(view.state.selection.main.head),
        write: (at) => {
          const lower = at && at.top > window.innerHeight / 2;
          for (const tip of view.dom.querySelectorAll(':scope > .cm-tooltip-hover')) {
            tip.classList.toggle('cm-tooltip-at-top', !!at && lower);
            tip.classList.toggle('cm-tooltip-at-bottom', !!at && !lower);
          }
        },
      });
      const tooltips = new MutationObserver(place);
      tooltips.observe(view.dom, { childList: true });
      return {
        update: (update) => { if (update.selectionSet) place(); },
        destroy: () => {
          narrow.removeEventListener('change', follow);
          tooltips.disconnect();
        },
      };
    }),
  ];
}

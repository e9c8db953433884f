// The page's status line: one sentence at a time, about the last thing that happened.
// SPDX-License-Identifier: MIT

// A refusal or warning as a sentence: "line 7: ..." (no line: the song as a whole).
export const describe = (problem) => `${problem.line ? `line ${problem.line}: ` : ''}${problem.message}`;

// `say(text, aboutText)`: `aboutText` marks a refusal of the text in the editor, which a good
// version of it takes back (`aboutText()` tells whether the line still says one).
export function createStatus(element) {
  let aboutText = false;
  return {
    say(text, about = false) {
      element.textContent = text;
      aboutText = about;
    },
    aboutText: () => aboutText,
    text: () => element.textContent,
  };
}

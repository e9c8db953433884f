// The playground's help panel made from the song format's manual page at build time, so that the
// manual is the one source: the man macros it uses turned into HTML.
// usage: node man-help.mjs MANPAGE OUTPUT.html
// SPDX-License-Identifier: MIT
import fs from 'node:fs';

const escapeHtml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const glyphs = { bu: '•', mu: '×', em: '—', en: '–', aq: "'", dq: '"', lq: '“', rq: '”', ti: '~', ha: '^' };

// A line of text with its font escapes (\fB, \fI, \fR, \fP) as elements.
function inline(text) {
  let out = '';
  let font = 'R';
  const close = () => (font === 'B' ? '</b>' : font === 'I' ? '</i>' : '');
  const open = (f) => (f === 'B' ? '<b>' : f === 'I' ? '<i>' : '');
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== '\\') {
      out += escapeHtml(c);
      continue;
    }
    const next = text[++i];
    if (next === 'f') {
      const f = text[++i] === 'P' ? 'R' : text[i];
      out += close() + open(f);
      font = f;
    } else if (next === '(') {
      out += escapeHtml(glyphs[text.slice(i + 1, i + 3)] ?? '');
      i += 2;
    } else if (next === '-') {
      out += '-';
    } else if (next === 'e' || next === '\\') {
      out += '\\';
    } else if (next === '&' || next === 'c') {
      // nothing: a zero-width mark, a line joined to the next
    } else {
      out += escapeHtml(next ?? '');
    }
  }
  return out + close();
}

// A macro's arguments, quotes respected.
function words(rest) {
  const found = [];
  const re = /"((?:[^"]|"")*)"|(\S+)/g;
  for (let m; (m = re.exec(rest));) found.push(m[1] !== undefined ? m[1].replace(/""/g, '"') : m[2]);
  return found;
}

// .B, .I and the alternating .BR, .BI, .IR, .RB, .RI, .IB.
function fonts(macro, rest) {
  const joins = rest.endsWith('\\c');
  const args = words(joins ? rest.slice(0, -2) : rest);
  const tail = joins ? '\\c' : '';
  if (macro.length === 1) return `\\f${macro}${args.join(' ')}\\fR${tail}`;
  return `${args.map((a, i) => `\\f${macro[i % 2]}${a}`).join('')}\\fR${tail}`;
}

export function manToHtml(roff) {
  const html = [];
  let block = null;       // 'p', 'li' or 'dd': the element text goes into
  let pre = false;
  let termNext = false;   // the line after .TP is the term
  let joined = '';        // text of lines ending in \c, waiting for the rest
  const closeBlock = () => {
    if (block) html.push(`</${block}>`);
    block = null;
  };
  let openList = null;    // 'ul' or 'dl'
  const closeList = () => {
    closeBlock();
    if (openList) html.push(`</${openList}>`);
    openList = null;
  };
  const text = (line) => {
    if (line.endsWith('\\c')) {
      joined += line.slice(0, -2);
      return;
    }
    line = joined + line;
    joined = '';
    if (pre) {
      html.push(`${inline(line)}\n`);
      return;
    }
    if (termNext) {
      html.push(`<dt>${inline(line)}</dt>`);
      termNext = false;
      block = 'dd';
      html.push('<dd>');
      return;
    }
    if (!block) {
      block = 'p';
      html.push('<p>');
    }
    html.push(`${inline(line)}\n`);
  };
  for (const line of roff.split('\n')) {
    const macro = /^\.(\S*)\s*(.*)$/.exec(line);
    if (!macro) {
      if (line.trim() !== '' || pre) text(line);
      continue;
    }
    const [, name, rest] = macro;
    switch (name) {
      case '\\"': case '': case 'TH': case 'RS': case 'RE':
        break;
      case 'SH':
        closeList();
        html.push(`<h3>${inline(words(rest).join(' '))}</h3>`);
        break;
      case 'PP': case 'LP': case 'P':
        if (openList) closeList();
        else closeBlock();
        break;
      case 'TP':
        closeBlock();
        if (openList !== 'dl') {
          if (openList) closeList();
          html.push('<dl>');
          openList = 'dl';
        }
        termNext = true;
        break;
      case 'IP':
        closeBlock();
        if (openList !== 'ul') {
          if (openList) closeList();
          html.push('<ul>');
          openList = 'ul';
        }
        block = 'li';
        html.push('<li>');
        break;
      case 'nf':
        closeBlock();
        html.push('<pre>');
        pre = true;
        break;
      case 'fi':
        html.push('</pre>');
        pre = false;
        break;
      case 'B': case 'I': case 'BR': case 'BI': case 'IR': case 'RB': case 'RI': case 'IB':
        text(fonts(name, rest));
        break;
      case 'br':
        html.push('<br>');
        break;
      default:
        throw new Error(`man-help: the macro .${name} is not known here; teach man-help.mjs about it`);
    }
  }
  closeList();
  return html.join('');
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  const [input, output] = process.argv.slice(2);
  if (!input || !output || input === '--help') {
    console.log('usage: node man-help.mjs MANPAGE OUTPUT.html');
    process.exit(input === '--help' ? 0 : 2);
  }
  fs.writeFileSync(output, manToHtml(fs.readFileSync(input, 'utf8')));
}

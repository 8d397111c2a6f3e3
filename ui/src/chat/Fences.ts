// Fences: where an answer's fenced code blocks open and close, read line by line as CommonMark reads them. The
// Core reads them the same way (Core/KovariKit/Fences.hpp); one table of cases
// (Core/Tests/KovariKit/fence-cases.json) holds both to it.
//
// What a line is, with examples (· is a space):
//   '```yaml title="a.yaml"'  opens a block; its info string is `yaml title="a.yaml"`
//   '···~~~~ hcl'             opens (an indent of up to 3 columns); only a ~ run of 4 or more closes it
//   '````'                    opens; '```' inside it is a code line
//   '····```bash'             a prose line: indented 4 columns it is no fence ...
//   '1. 설치' then '····```bash'  ... but inside a list item the indent counts from the column of the item's text
//                             (3 here): it opens
//   '``` a`b'                 a prose line: the info string of a ``` fence holds no backtick
//   inside a ``` block:
//   '```' or '···```···'      closes (same character, at least as long, nothing after it)
//   '```bash', '``` x'        code lines: a closing fence has no info string
//   '············```'         a code line (a YAML block scalar holding a fence, say): a closing fence is indented
//                             3 columns at most past its block's container
// Tabs count to the next multiple of 4 columns. A line's CR before its line feed counts as a blank. One departure,
// because models write it: inside a list item a code line or a closing fence indented less than the item's text
// does not end the item (and the block) early.

export type FenceLine = 'prose' | 'open' | 'code' | 'close';

const tabStop = 4;
const maxFenceIndent = 3;
const minFenceRun = 3;
const maxListNumber = 9;
// List items nested deeper than this are read as the deepest one, so a text of ever deeper items keeps each
// line's reading short.
const maxListNesting = 32;

interface Open {
  mark: string;
  run: number;
  base: number;
  info: string;
}

const isBlank = (c: string) => c === ' ' || c === '\t' || c === '\r';
const blankLine = (line: string) => [...line].every(isBlank);

function trimmed(text: string): string {
  let begin = 0;
  let end = text.length;
  while (begin < end && isBlank(text[begin])) begin++;
  while (end > begin && isBlank(text[end - 1])) end--;
  return text.slice(begin, end);
}

// The leading blanks of a line: how many characters, and the column they reach.
function indentOf(line: string, column = 0): { chars: number; column: number } {
  let chars = 0;
  for (; chars < line.length; chars++) {
    if (line[chars] === ' ') column++;
    else if (line[chars] === '\t') column = (Math.floor(column / tabStop) + 1) * tabStop;
    else break;
  }
  return { chars, column };
}

const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';

// The column where the text of a list item starts, when the line begins one ('- x', '2) x').
function listItemText(line: string, indent: { chars: number; column: number }): number | null {
  let at = indent.chars;
  if (line[at] === '-' || line[at] === '*' || line[at] === '+') {
    at++;
  } else {
    const digits = at;
    while (at - digits < maxListNumber && isDigit(line[at])) at++;
    if (at === digits || (line[at] !== '.' && line[at] !== ')')) return null;
    at++;
  }
  const markEnd = indent.column + (at - indent.chars);
  const rest = line.slice(at);
  if (blankLine(rest)) return markEnd + 1;
  const gap = indentOf(rest, markEnd);
  if (gap.chars === 0) return null;
  // Five blanks or more: the text is indented code starting one column past the mark.
  return gap.column - markEnd > 4 ? markEnd + 1 : gap.column;
}

// Reads one text's lines in order.
export class FenceReader {
  private open: Open | null = null;
  // The text columns of the list items the lines are inside, innermost last.
  private lists: number[] = [];

  get inCode(): boolean {
    return this.open !== null;
  }

  // The open block's info string, trimmed of blanks.
  get info(): string {
    return this.open?.info ?? '';
  }

  // The info string of the block the line would open, or null when it opens none (or a block is open).
  opening(line: string): string | null {
    return this.open ? null : (this.openingOf(line)?.info ?? null);
  }

  // What the line is, given the lines before it; the line holds no line feed.
  peek(line: string): FenceLine {
    if (this.open) return this.closes(line, this.open) ? 'close' : 'code';
    return this.openingOf(line) ? 'open' : 'prose';
  }

  // The same, and the line is taken.
  take(line: string): FenceLine {
    const kind = this.peek(line);
    if (kind === 'close') this.open = null;
    if (kind === 'close' || kind === 'code' || blankLine(line)) return kind;
    // A line less indented than a list item's text ends that item.
    const indent = indentOf(line);
    while (this.lists.length && this.lists[this.lists.length - 1] > indent.column) this.lists.pop();
    if (kind === 'open') {
      this.open = this.openingOf(line);
    } else {
      const text = listItemText(line, indent);
      if (text !== null && this.lists.length < maxListNesting) this.lists.push(text);
    }
    return kind;
  }

  private openingOf(line: string): Open | null {
    const indent = indentOf(line);
    // The innermost list item whose text this line reaches is its container.
    let base = 0;
    for (let k = this.lists.length - 1; k >= 0; k--)
      if (this.lists[k] <= indent.column) {
        base = this.lists[k];
        break;
      }
    if (indent.column - base > maxFenceIndent || indent.chars >= line.length) return null;
    const mark = line[indent.chars];
    if (mark !== '`' && mark !== '~') return null;
    let run = 0;
    while (line[indent.chars + run] === mark) run++;
    if (run < minFenceRun) return null;
    const info = trimmed(line.slice(indent.chars + run));
    if (mark === '`' && info.includes('`')) return null;
    return { mark, run, base, info };
  }

  private closes(line: string, open: Open): boolean {
    const indent = indentOf(line);
    if (indent.column > open.base + maxFenceIndent) return false;
    let run = 0;
    while (line[indent.chars + run] === open.mark) run++;
    return run >= open.run && blankLine(line.slice(indent.chars + run));
  }
}

// Whether the text opens a fenced block (``` or ~~~), read up to the first one it opens: the Core decides that an
// answer has code the same way (Core/KovariKit/Fences.hpp).
export function opensFencedBlock(text: string): boolean {
  const reader = new FenceReader();
  for (const line of text.split('\n')) if (reader.take(line) === 'open') return true;
  return false;
}

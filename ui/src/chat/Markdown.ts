// The page's own markdown subset for answers: blocks, prose blocks, list nesting and inline forms.
// Everything yields plain data; views render it through text nodes only, never as page markup.
import { FenceReader } from './Fences';
import { ListNester, type ListItem, type ListMark } from './ListNesting';

export { maxListDepth, nestListItems, type ListItem } from './ListNesting';

export type AnswerBlock = { kind: 'prose'; text: string } | { kind: 'code'; language: string; text: string };

// An answer block as the chat draws it: prose comes in chunks cut at empty lines (see proseChunks).
export type AnswerPart = { kind: 'prose'; chunks: string[] } | { kind: 'code'; language: string; text: string };

export type ProseBlock =
  | { kind: 'p'; lines: string[] }
  | { kind: 'heading'; text: string }
  | { kind: 'hr' }
  | { kind: 'table'; head: string[]; rows: string[][] }
  | { kind: 'quote'; lines: string[] }
  | { kind: 'list'; items: ListItem[] };

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'strong'; children: Inline[] }
  | { kind: 'em'; children: Inline[] }
  | { kind: 'link'; href: string; children: Inline[] };

// Fences are read as the Core reads them (see Fences.ts).
export function splitAnswer(text: string): AnswerBlock[] {
  const blocks: AnswerBlock[] = [];
  let prose: string[] = [];
  let code: { language: string; lines: string[] } | null = null;
  const fences = new FenceReader();
  const flushProse = () => {
    const joined = prose.join('\n').trim();
    if (joined) blocks.push({ kind: 'prose', text: joined });
    prose = [];
  };
  for (const line of text.split('\n')) {
    const kind = fences.take(line);
    if (code) {
      if (kind === 'close') {
        blocks.push({ kind: 'code', language: code.language, text: code.lines.join('\n') });
        code = null;
      } else {
        code.lines.push(line);
      }
    } else if (kind === 'open') {
      flushProse();
      code = { language: fences.info, lines: [] };
    } else {
      prose.push(line);
    }
  }
  if (code) blocks.push({ kind: 'code', language: code.language, text: code.lines.join('\n') });
  else flushProse();
  return blocks;
}

// Prose cut at lines that are empty after trimming. No prose block (parseProse) runs across such a
// line, so each chunk parses on its own and a finished chunk never changes while an answer streams.
export function proseChunks(text: string): string[] {
  const chunks: string[] = [];
  let lines: string[] = [];
  const flush = () => {
    if (lines.length) chunks.push(chunkText(lines.join('\n'), chunks.length === 0));
    lines = [];
  };
  for (const line of text.split('\n')) {
    if (line.trim()) lines.push(line);
    else flush();
  }
  flush();
  return chunks;
}

// The first chunk of a prose block loses its leading blanks, as the trimmed block would; trailing
// blanks of a chunk never show.
const chunkText = (lines: string, first: boolean) => {
  const text = lines.trimEnd();
  return first ? text.trimStart() : text;
};

// Lines of a prose chunk, which are never empty, joined one by one.
const addLine = (lines: string, line: string) => (lines ? `${lines}\n${line}` : line);

// Reads a streaming answer as splitAnswer does, but keeps what is settled: lines up to the last line
// feed are read once, closed blocks and finished prose chunks stay the same objects, and each call
// only redoes the last, unfinished line. New text is taken from the chain of latest tokens when it
// covers what was added; anything else (a revision, a replaced final text) is read from the start.
export class AnswerReader {
  private last = '';
  private tail = '';
  private closed: AnswerPart[] = [];
  private code: { language: string; text: string; lines: number } | null = null;
  private fences = new FenceReader();
  private chunks: string[] = [];
  private chunk: string[] = [];
  // The open chunk's lines joined, made again only after a line was added: a list of thousands of
  // lines is not joined on every token (nor built up line by line, a string that is slow to read).
  private joined: string | null = '';

  read(text: string, appended?: AddedText | null): AnswerPart[] {
    if (text !== this.last) {
      let added = addedSince(this.last.length, text.length, appended);
      if (added === null) {
        this.reset();
        added = text;
      }
      this.last = text;
      const buffer = this.tail + added;
      const end = buffer.lastIndexOf('\n') + 1;
      if (end > 0) for (const line of buffer.slice(0, end - 1).split('\n')) this.take(line);
      this.tail = buffer.slice(end);
    }
    return this.parts(this.tail);
  }

  private reset() {
    this.tail = '';
    this.fences = new FenceReader();
    this.closed = [];
    this.code = null;
    this.chunks = [];
    this.chunk = [];
    this.joined = '';
  }

  private take(line: string) {
    const kind = this.fences.take(line);
    if (this.code) {
      if (kind === 'close') {
        this.closed.push({ kind: 'code', language: this.code.language, text: this.code.text });
        this.code = null;
      } else {
        this.code = { ...this.code, text: joinLine(this.code.text, this.code.lines, line), lines: this.code.lines + 1 };
      }
    } else if (kind === 'open') {
      this.endChunk();
      if (this.chunks.length) this.closed.push({ kind: 'prose', chunks: this.chunks });
      this.chunks = [];
      this.code = { language: this.fences.info, text: '', lines: 0 };
    } else if (line.trim()) {
      this.chunk.push(line);
      this.joined = null;
    } else {
      this.endChunk();
    }
  }

  private endChunk() {
    // A new array each time: the views compare the chunk lists they were given by identity.
    if (this.chunk.length) this.chunks = [...this.chunks, chunkText(this.openLines(), this.chunks.length === 0)];
    this.chunk = [];
    this.joined = '';
  }

  private openLines(): string {
    return (this.joined ??= this.chunk.join('\n'));
  }

  // The settled parts plus the open block with the unfinished last line, which counts as a line.
  private parts(tail: string): AnswerPart[] {
    const out = this.closed.slice();
    const code = this.code;
    if (code) {
      out.push({
        kind: 'code',
        language: code.language,
        text: this.fences.peek(tail) === 'close' ? code.text : joinLine(code.text, code.lines, tail),
      });
      return out;
    }
    const opening = this.fences.opening(tail);
    const lines = tail.trim() && opening === null ? addLine(this.openLines(), tail) : this.openLines();
    const chunks = lines ? [...this.chunks, chunkText(lines, this.chunks.length === 0)] : this.chunks;
    if (chunks.length) out.push({ kind: 'prose', chunks });
    if (opening !== null) out.push({ kind: 'code', language: opening, text: '' });
    return out;
  }
}

// Tokens added to a text, newest first, each with the text length before it.
export interface AddedText {
  text: string;
  start: number;
  before: AddedText | null;
}

// The text added after the first `from` characters, from the chain of tokens, or null when the chain
// does not reach back that far or does not match the text's length.
function addedSince(from: number, length: number, node: AddedText | null | undefined): string | null {
  if (length < from || !node || node.start + node.text.length !== length) return null;
  const pieces: string[] = [];
  for (; node && node.start >= from; node = node.before) {
    pieces.push(node.text);
    if (node.start === from) return pieces.reverse().join('');
  }
  return null;
}

const joinLine = (text: string, count: number, line: string) => (count === 0 ? line : `${text}\n${line}`);

const headingForm = /^#{1,6}\s+(.*)$/s;
const ruleForm = /^(?:-{3,}|\*{3,}|_{3,})$/;
const separatorForm = /^\s*\|?\s*:?-{3,}/;
const listForm = /^(\s*)([-*+]|\d+[.)])\s+(.*)$/s;
// A list mark with nothing after it yet: as the text's last line, the start of an item still being written
// (or of one an answer was cut before), drawn as nothing rather than as an empty item or a stray "-".
const bareMarkForm = /^\s*(?:[-*+]|\d+[.)])\s*$/;

function indentOf(ws: string): number {
  let n = 0;
  for (const ch of ws) n += ch === '\t' ? 4 : 1;
  return n;
}

function cells(line: string): string[] {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

function listItem(line: string): ListItem | null {
  const m = listForm.exec(line);
  if (!m) return null;
  const ordered = /\d/.test(m[2]);
  return {
    indent: indentOf(m[1]),
    ordered,
    start: ordered ? parseInt(m[2], 10) : 1,
    text: [m[3]],
    children: [],
  };
}

const isHeadingLine = (trimmed: string) => headingForm.test(trimmed);

// What the last parse of a text left, so that the parse of a longer text that begins with it (a
// streaming answer) redoes only the last block, and in a list only its last item.
export interface ProseCache {
  text: string;
  blocks: ProseBlock[];
  starts: number[]; // where each block begins in the text
  list: OpenList | null; // the last block, when it is a list
}

// A list that may go on: where it begins, and where its last item begins with the nesting before it.
interface OpenList {
  start: number;
  mark: ListMark;
  lastStart: number;
}

export function newProseCache(): ProseCache {
  return { text: '', blocks: [], starts: [], list: null };
}

export function parseProse(text: string, cache?: ProseCache): ProseBlock[] {
  const parsed =
    cache && cache.blocks.length > 0 && text.startsWith(cache.text)
      ? resumeProse(text, cache)
      : parseFrom(text, 0, [], [], null);
  if (cache) Object.assign(cache, parsed);
  return parsed.blocks;
}

// The blocks before the last stay; the last is read again from its start, or a list from its last item.
function resumeProse(text: string, cache: ProseCache): ProseCache {
  const last = cache.blocks.length - 1;
  const blocks = cache.blocks.slice(0, last);
  const starts = cache.starts.slice(0, last);
  if (cache.list) return parseFrom(text, cache.list.lastStart, blocks, starts, cache.list);
  return parseFrom(text, cache.starts[last], blocks, starts, null);
}

function parseFrom(
  text: string,
  from: number,
  blocks: ProseBlock[],
  starts: number[],
  resumed: OpenList | null,
): ProseCache {
  const lines = text.slice(from).split('\n');
  const at: number[] = [];
  for (let i = 0, o = from; i < lines.length; o += lines[i].length + 1, i++) at.push(o);
  let list: OpenList | null = null;
  const push = (block: ProseBlock, line: number) => {
    blocks.push(block);
    starts.push(at[line]);
    list = null;
  };
  let i = 0;
  const unwritten = (line: number) => line === lines.length - 1 && bareMarkForm.test(lines[line]);
  // A list's items with their continuation lines, up to the first empty line; the first line is an item.
  const readList = (open: OpenList) => {
    const nester = new ListNester(open.mark);
    let lastStart = open.lastStart;
    for (; i < lines.length && lines[i].trim(); i++) {
      if (unwritten(i)) continue;
      const item = listItem(lines[i]);
      if (item) {
        nester.add(item);
        lastStart = at[i];
      } else {
        nester.continueLast(lines[i].trim());
      }
    }
    blocks.push({ kind: 'list', items: nester.items() });
    starts.push(open.start);
    list = { start: open.start, mark: nester.mark, lastStart };
  };
  if (resumed) readList(resumed);
  while (i < lines.length) {
    const line = lines[i];
    const trimmed = line.trim();
    if (!trimmed || unwritten(i)) {
      i++;
      continue;
    }
    const heading = headingForm.exec(trimmed);
    if (heading) {
      push({ kind: 'heading', text: heading[1].replace(/(?:^|\s+)#+$/, '').trim() }, i);
      i++;
      continue;
    }
    if (ruleForm.test(trimmed)) {
      push({ kind: 'hr' }, i);
      i++;
      continue;
    }
    if (trimmed.startsWith('|') && i + 1 < lines.length && separatorForm.test(lines[i + 1])) {
      const first = i;
      const head = cells(trimmed);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && lines[i].trim().startsWith('|')) rows.push(cells(lines[i++]));
      push({ kind: 'table', head, rows }, first);
      continue;
    }
    if (trimmed.startsWith('>')) {
      const first = i;
      const quote: string[] = [];
      while (i < lines.length && lines[i].trim().startsWith('>')) {
        quote.push(lines[i].trim().slice(1).replace(/^\s/, ''));
        i++;
      }
      push({ kind: 'quote', lines: quote }, first);
      continue;
    }
    if (listItem(line)) {
      readList({ start: at[i], mark: { top: [], path: [] }, lastStart: at[i] });
      continue;
    }
    const first = i;
    const para: string[] = [];
    while (i < lines.length) {
      const t = lines[i].trim();
      if (!t || listItem(lines[i]) || unwritten(i) || isHeadingLine(t) || t.startsWith('>')) break;
      para.push(t);
      i++;
    }
    if (para.length === 0) {
      para.push(trimmed);
      i++;
    }
    push({ kind: 'p', lines: para }, first);
  }
  return { text, blocks, starts, list };
}

interface Form {
  first: string; // the character a match starts with
  re: RegExp;
  make(m: RegExpExecArray): Inline;
  before?: RegExp; // the character before the match must not be one of these
}

const forms: Form[] = [
  { first: '`', re: /(`+)([^`]+?)\1/y, make: (m) => ({ kind: 'code', text: m[2] }) },
  { first: '*', re: /\*\*(.+?)\*\*/y, make: (m) => ({ kind: 'strong', children: tokenizeInline(m[1]) }) },
  { first: '_', re: /__(.+?)__/y, make: (m) => ({ kind: 'strong', children: tokenizeInline(m[1]) }) },
  {
    first: '[',
    re: /\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/y,
    make: (m) => ({ kind: 'link', href: m[2], children: tokenizeInline(m[1]) }),
  },
  {
    first: '<',
    re: /<(https?:\/\/[^>\s]+)>/y,
    make: (m) => ({ kind: 'link', href: m[1], children: [{ kind: 'text', text: m[1] }] }),
  },
  {
    first: '*',
    re: /\*(?!\s)([^*]+)\*(?![A-Za-z0-9_*])/y,
    before: /[A-Za-z0-9_*]/,
    make: (m) => ({ kind: 'em', children: tokenizeInline(m[1]) }),
  },
  {
    first: '_',
    re: /_(?!\s)([^_]+)_(?![A-Za-z0-9_])/y,
    before: /[A-Za-z0-9_]/,
    make: (m) => ({ kind: 'em', children: tokenizeInline(m[1]) }),
  },
];

// Where the scan of a failed bracket or angle link stopped: every opener before that place fails the
// same way (its scan ends at the same character), so it is not tried again. This keeps a line full of
// unclosed "[" or "<" linear instead of quadratic.
function linkScanEnd(line: string, from: number, first: string): number {
  if (first === '[') {
    const close = line.indexOf(']', from + 1);
    return close < 0 ? line.length : close;
  }
  // A "<" not followed by an address failed at once; only a scanned address says anything about the rest.
  if (!/^<https?:\/\//.test(line.slice(from, from + 9))) return from;
  let j = from + 1;
  while (j < line.length && line[j] !== '>' && !/\s/.test(line[j])) j++;
  return j < line.length && line[j] === '>' ? from : j;
}

export function tokenizeInline(line: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let i = 0;
  const failsBefore: Record<string, number> = { '[': -1, '<': -1 };
  outer: while (i < line.length) {
    for (const form of forms) {
      if (line[i] !== form.first) continue;
      if (form.before && i > 0 && form.before.test(line[i - 1])) continue;
      if (i < (failsBefore[form.first] ?? -1)) continue;
      form.re.lastIndex = i;
      const m = form.re.exec(line);
      if (!m && form.first in failsBefore) failsBefore[form.first] = linkScanEnd(line, i, form.first);
      if (m) {
        if (plain) out.push({ kind: 'text', text: plain });
        plain = '';
        out.push(form.make(m));
        i += m[0].length;
        continue outer;
      }
    }
    plain += line[i];
    i++;
  }
  if (plain) out.push({ kind: 'text', text: plain });
  return out;
}

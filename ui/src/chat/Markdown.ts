// The page's own markdown subset for answers: blocks, prose blocks, list nesting and inline forms.
// Everything yields plain data; views render it through text nodes only, never as page markup.

export type AnswerBlock = { kind: 'prose'; text: string } | { kind: 'code'; language: string; text: string };

export interface ListItem {
  indent: number;
  ordered: boolean;
  start: number;
  text: string[];
  children: ListItem[];
}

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

const isFence = (line: string) => line.trim().startsWith('```');

export function splitAnswer(text: string): AnswerBlock[] {
  const blocks: AnswerBlock[] = [];
  let prose: string[] = [];
  let code: { language: string; lines: string[] } | null = null;
  const flushProse = () => {
    const joined = prose.join('\n').trim();
    if (joined) blocks.push({ kind: 'prose', text: joined });
    prose = [];
  };
  for (const line of text.split('\n')) {
    if (code) {
      if (isFence(line)) {
        blocks.push({ kind: 'code', language: code.language, text: code.lines.join('\n') });
        code = null;
      } else {
        code.lines.push(line);
      }
    } else if (isFence(line)) {
      flushProse();
      code = { language: line.trim().slice(3).trim(), lines: [] };
    } else {
      prose.push(line);
    }
  }
  if (code) blocks.push({ kind: 'code', language: code.language, text: code.lines.join('\n') });
  else flushProse();
  return blocks;
}

const headingForm = /^#{1,6}\s+(.*)$/s;
const ruleForm = /^(?:-{3,}|\*{3,}|_{3,})$/;
const separatorForm = /^\s*\|?\s*:?-{3,}/;
const listForm = /^(\s*)([-*+]|\d+[.)])\s+(.*)$/s;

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

export function parseProse(text: string): ProseBlock[] {
  const lines = text.split('\n');
  const blocks: ProseBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const trimmed = line.trim();
    if (!trimmed) {
      i++;
      continue;
    }
    const heading = headingForm.exec(trimmed);
    if (heading) {
      blocks.push({ kind: 'heading', text: heading[1].replace(/(?:^|\s+)#+$/, '').trim() });
      i++;
      continue;
    }
    if (ruleForm.test(trimmed)) {
      blocks.push({ kind: 'hr' });
      i++;
      continue;
    }
    if (trimmed.startsWith('|') && i + 1 < lines.length && separatorForm.test(lines[i + 1])) {
      const head = cells(trimmed);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && lines[i].trim().startsWith('|')) rows.push(cells(lines[i++]));
      blocks.push({ kind: 'table', head, rows });
      continue;
    }
    if (trimmed.startsWith('>')) {
      const quote: string[] = [];
      while (i < lines.length && lines[i].trim().startsWith('>')) {
        quote.push(lines[i].trim().slice(1).replace(/^\s/, ''));
        i++;
      }
      blocks.push({ kind: 'quote', lines: quote });
      continue;
    }
    if (listItem(line)) {
      const flat: ListItem[] = [];
      while (i < lines.length && lines[i].trim()) {
        const item = listItem(lines[i]);
        if (item) flat.push(item);
        else flat[flat.length - 1].text.push(lines[i].trim());
        i++;
      }
      blocks.push({ kind: 'list', items: nestListItems(flat) });
      continue;
    }
    const para: string[] = [];
    while (i < lines.length) {
      const t = lines[i].trim();
      if (!t || listItem(lines[i]) || isHeadingLine(t) || t.startsWith('>')) break;
      para.push(t);
      i++;
    }
    if (para.length === 0) {
      para.push(trimmed);
      i++;
    }
    blocks.push({ kind: 'p', lines: para });
  }
  return blocks;
}

export function nestListItems(items: ListItem[]): ListItem[] {
  const top: ListItem[] = [];
  const stack: ListItem[] = [];
  for (const item of items) {
    while (stack.length && stack[stack.length - 1].indent >= item.indent) stack.pop();
    if (stack.length) stack[stack.length - 1].children.push(item);
    else top.push(item);
    stack.push(item);
  }
  return top;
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
  { first: '<', re: /<(https?:\/\/[^>\s]+)>/y, make: (m) => ({ kind: 'link', href: m[1], children: [{ kind: 'text', text: m[1] }] }) },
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

export function tokenizeInline(line: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  let i = 0;
  outer: while (i < line.length) {
    for (const form of forms) {
      if (line[i] !== form.first) continue;
      if (form.before && i > 0 && form.before.test(line[i - 1])) continue;
      form.re.lastIndex = i;
      const m = form.re.exec(line);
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

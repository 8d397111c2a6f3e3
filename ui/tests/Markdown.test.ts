import { describe, expect, it } from 'vitest';
import {
  AnswerReader,
  maxListDepth,
  newProseCache,
  type AddedText,
  nestListItems,
  parseProse,
  proseChunks,
  splitAnswer,
  tokenizeInline,
  type Inline,
  type ListItem,
  type ProseBlock,
} from '../src/chat/Markdown';

describe('splitAnswer', () => {
  it.each([
    {
      name: 'prose and a closed block',
      text: 'intro\n```hcl\nx = 1\n```\noutro',
      out: [
        { kind: 'prose', text: 'intro' },
        { kind: 'code', language: 'hcl', text: 'x = 1' },
        { kind: 'prose', text: 'outro' },
      ],
    },
    {
      name: 'an unclosed fence is code to the end',
      text: 'a\n```yaml\nk: v\n  x: 1  ',
      out: [
        { kind: 'prose', text: 'a' },
        { kind: 'code', language: 'yaml', text: 'k: v\n  x: 1  ' },
      ],
    },
    {
      // A closing fence has no info string, as the Core reads it (see fence-cases.json).
      name: 'a fence naming a language does not close an open block',
      text: '```sh\nls\n```bash\nafter',
      out: [{ kind: 'code', language: 'sh', text: 'ls\n```bash\nafter' }],
    },
    {
      name: 'an indented fence counts',
      text: '  ```\ncode\n   ```',
      out: [{ kind: 'code', language: '', text: 'code' }],
    },
    {
      name: 'the language is taken whole',
      text: '```yaml title\nx',
      out: [{ kind: 'code', language: 'yaml title', text: 'x' }],
    },
    {
      name: 'four backticks open a block that only four close',
      text: '````\nx\n```\n````',
      out: [{ kind: 'code', language: '', text: 'x\n```' }],
    },
    {
      name: 'a blank last line inside stays',
      text: '```\na\n\n```',
      out: [{ kind: 'code', language: '', text: 'a\n' }],
    },
    { name: 'tilde fences are fences', text: '~~~\nx\n~~~', out: [{ kind: 'code', language: '', text: 'x' }] },
    { name: 'empty prose is dropped', text: '\n\n```\nx\n```\n\n', out: [{ kind: 'code', language: '', text: 'x' }] },
  ])('$name', ({ text, out }) => expect(splitAnswer(text)).toEqual(out));
});

describe('parseProse', () => {
  it.each([
    {
      name: 'a rule directly under paragraph text stays paragraph',
      text: 'line\n---',
      out: [{ kind: 'p', lines: ['line', '---'] }],
    },
    { name: 'a rule after an empty line', text: 'line\n\n---', out: [{ kind: 'p', lines: ['line'] }, { kind: 'hr' }] },
    {
      name: 'two-hyphen separators make no table',
      text: '| a | b |\n| -- | -- |',
      out: [{ kind: 'p', lines: ['| a | b |', '| -- | -- |'] }],
    },
    {
      name: 'a table with alignment colons',
      text: '| a | b |\n|:---|---:|\n| 1 | 2 | 3 |\n| x |',
      out: [{ kind: 'table', head: ['a', 'b'], rows: [['1', '2', '3'], ['x']] }],
    },
    { name: 'heading with closing hashes', text: '### 제목 ##', out: [{ kind: 'heading', text: '제목' }] },
    { name: 'hash without space is paragraph', text: '#태그', out: [{ kind: 'p', lines: ['#태그'] }] },
    {
      name: 'a quote strips one blank',
      text: '> a\n>  b\nc',
      out: [
        { kind: 'quote', lines: ['a', ' b'] },
        { kind: 'p', lines: ['c'] },
      ],
    },
    {
      name: 'paragraph lines stay separate',
      text: ' a \nb\n\nc',
      out: [
        { kind: 'p', lines: ['a', 'b'] },
        { kind: 'p', lines: ['c'] },
      ],
    },
  ])('$name', ({ text, out }) => expect(parseProse(text)).toEqual(out));

  const list = (text: string) => {
    const b = parseProse(text);
    expect(b[0].kind).toBe('list');
    return (b[0] as { items: unknown[] }).items;
  };

  it('nests by indentation', () => {
    expect(list('- a\n  - b\n- c')).toEqual([
      {
        indent: 0,
        ordered: false,
        start: 1,
        text: ['a'],
        children: [{ indent: 2, ordered: false, start: 1, text: ['b'], children: [] }],
      },
      { indent: 0, ordered: false, start: 1, text: ['c'], children: [] },
    ]);
  });

  it.each([
    ['1. one\n- two', [true, 1, 2]],
    ['3) three', [true, 3, 1]],
    ['2024. 12월에 바뀌었어요', [true, 2024, 1]],
  ])('ordered lists: %j', (text, [ordered, start, count]) => {
    const items = list(text) as { ordered: boolean; start: number }[];
    expect([items[0].ordered, items[0].start, items.length]).toEqual([ordered, start, count]);
  });

  it('a heading under a list item joins the item; an empty line ends the list', () => {
    const b = parseProse('- item\n## 제목\n\nafter');
    expect(b).toEqual([
      { kind: 'list', items: [{ indent: 0, ordered: false, start: 1, text: ['item', '## 제목'], children: [] }] },
      { kind: 'p', lines: ['after'] },
    ]);
  });

  it('a tab counts as four', () => {
    const top = nestListItems([
      { indent: 0, ordered: false, start: 1, text: ['a'], children: [] },
      { indent: 4, ordered: false, start: 1, text: ['b'], children: [] },
      { indent: 2, ordered: false, start: 1, text: ['c'], children: [] },
    ]);
    expect(top.length).toBe(1);
    expect(top[0].children.map((c) => c.text[0])).toEqual(['b', 'c']);
    expect(list('-\tx')).toMatchObject([{ indent: 0 }]);
    expect(list('\t- x')).toMatchObject([{ indent: 4 }]);
  });

  // Guards an answer cut mid-stream that kept an empty list item (or a stray "-") at its end.
  it('a list mark with nothing after it on the last line is not drawn', () => {
    const item = (text: string, children: ListItem[] = []) => ({
      indent: 0,
      ordered: false,
      start: 1,
      text: [text],
      children,
    });
    const cases: [string, ProseBlock[]][] = [
      ['- a\n- ', [{ kind: 'list', items: [item('a')] }]],
      ['- a\n  - ', [{ kind: 'list', items: [item('a')] }]],
      ['- a\n-', [{ kind: 'list', items: [item('a')] }]],
      ['문단\n1.', [{ kind: 'p', lines: ['문단'] }]],
      ['문단\n\n- ', [{ kind: 'p', lines: ['문단'] }]],
      ['- ', []],
      // Not the last line: drawn as written.
      ['- a\n- \n', [{ kind: 'list', items: [item('a'), item('')] }]],
    ];
    for (const [text, blocks] of cases) expect({ text, blocks: parseProse(text) }).toEqual({ text, blocks });
  });
});

const t = (text: string): Inline => ({ kind: 'text', text });

describe('tokenizeInline', () => {
  it.each([
    ['`a**b**`', [{ kind: 'code', text: 'a**b**' }]],
    ['``a`b``', [t('`'), { kind: 'code', text: 'a' }, t('b``')]],
    ['**굵게** 끝', [{ kind: 'strong', children: [t('굵게')] }, t(' 끝')]],
    ['__x__', [{ kind: 'strong', children: [t('x')] }]],
    ['이건 *정말*좋아요', [t('이건 '), { kind: 'em', children: [t('정말')] }, t('좋아요')]],
    ['snake_case_name', [t('snake_case_name')]],
    ['2*3*4', [t('2*3*4')]],
    ['* not', [t('* not')]],
    ['[문서](https://example.com/a_b)', [{ kind: 'link', href: 'https://example.com/a_b', children: [t('문서')] }]],
    ['<http://x.test/p>', [{ kind: 'link', href: 'http://x.test/p', children: [t('http://x.test/p')] }]],
    ['https://bare.example', [t('https://bare.example')]],
  ])('%j', (line, out) => expect(tokenizeInline(line)).toEqual(out));

  // Hostile rows: nothing here may become a link to another scheme or page markup.
  it.each([
    '<img src=x onerror=alert(1)>',
    '[x](javascript:alert(1))',
    '<javascript:alert(1)>',
    '[x](data:text/html,<script>alert(1)</script>)',
    '<script>alert(1)</script>',
    '[x](https://a.test/ onclick=alert(1))',
  ])('stays plain text: %s', (line) => {
    const nodes = tokenizeInline(line);
    const flat = JSON.stringify(nodes);
    expect(flat).not.toContain('"kind":"link"');
    const text = (ns: Inline[]): string => ns.map((n) => ('text' in n ? n.text : text(n.children))).join('');
    expect(text(nodes)).toBe(line);
  });
});

describe('AnswerReader', () => {
  // What the chat draws must not depend on how the answer arrived: read token by token, every prefix
  // gives the blocks that splitAnswer gives for it, prose cut into chunks.
  const samples = [
    'intro line\n\n  - a\n    - b\n\n| h | i |\n|---|---|\n| 1 | 2 |\n```hcl\nx = 1\n\n  y = 2  \n```\nafter **bold**\n\n\n> quote\n> more\n```\nopen',
    '   lead\n```yaml title\nk: v\n```bash\n\n\n1. one\n2. two\n\n---\n``',
    '\n\n\n```\n\n```\n\n',
    '## 제목\n문단 한 줄\n둘째 줄  \n\n```',
    // A list split across tokens, ended by an empty line, then a paragraph and a list that resumes.
    '- 가\n  - 나  \n- 다\n  이어짐\n\n문단\n\n- 라\n  - 마\n\n\n3. 바\n4. 사',
  ];
  const expected = (text: string) =>
    splitAnswer(text).map((b) => (b.kind === 'prose' ? { kind: 'prose', chunks: proseChunks(b.text) } : b));

  // Streams `text` in tokens of `size` characters as the store does, reading after each `every` tokens.
  function stream(text: string, size: number, every = 1) {
    const reader = new AnswerReader();
    let node: AddedText | null = null;
    for (let start = 0, n = 1; start < text.length; start += size, n++) {
      node = { text: text.slice(start, start + size), start, before: node };
      const now = text.slice(0, start + size);
      if (n % every === 0 || start + size >= text.length) expect(reader.read(now, node)).toEqual(expected(now));
    }
  }

  it.each(samples.map((s, i) => [i, s] as const))('sample %i, token by token', (_, text) => {
    for (const size of [1, 3, 7]) for (const every of [1, 4]) stream(text, size, every);
  });

  it('without the chain of tokens, or with one that does not fit, the text is read afresh', () => {
    const reader = new AnswerReader();
    reader.read('first\n```sh\nls\n');
    expect(reader.read('second\n')).toEqual([{ kind: 'prose', chunks: ['second'] }]);
    const wrong = { text: 'xx', start: 5, before: null };
    expect(reader.read('second\nthird', wrong)).toEqual(expected('second\nthird'));
  });

  it('settled blocks and chunks stay the same objects while the answer grows', () => {
    const reader = new AnswerReader();
    const text = 'one\n\ntwo\n```sh\nls\n```\nthr';
    const before = reader.read(text);
    const after = reader.read(`${text}ee`, { text: 'ee', start: text.length, before: null });
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toBe(before[1]);
    expect(after[2]).toEqual({ kind: 'prose', chunks: ['three'] });
  });

  it('prose chunks parse to the blocks of the whole prose', () => {
    const prose = splitAnswer(samples[0])[0].text + '\n\n' + '1. a\n2. b\n\n\n| x |\n|---|\n| 1 |';
    expect(proseChunks(prose).flatMap((c) => parseProse(c))).toEqual(parseProse(prose));
  });
});

describe('bounds', () => {
  // A list nested hundreds of levels deep once overflowed the renderer's stack and blanked the page.
  it('lists nest at most maxListDepth levels; deeper items stay at the deepest level', () => {
    const text = Array.from({ length: 450 }, (_, i) => `${'\t'.repeat(i)}- ${i}`).join('\n');
    const list = parseProse(text)[0] as { items: { text: string[]; children: unknown[] }[] };
    let depth = 1;
    let items = list.items;
    while (items[0].children.length) {
      items = items[0].children as typeof items;
      depth++;
    }
    expect(depth).toBe(maxListDepth);
    expect(items.length).toBe(450 - maxListDepth + 1);
    expect(items.at(-1)!.text).toEqual(['449']);
  });

  // Unclosed "[" or "<" on a long line once cost quadratic time.
  it.each([
    ['[', '['.repeat(60_000)],
    ['[ with a ]', '['.repeat(60_000) + ']x'],
    ['<http://', '<http://a'.repeat(20_000)],
    ['< http', '<http://a '.repeat(20_000)],
  ])('a long line of %s stays plain text', (_, line) => {
    const nodes = tokenizeInline(line);
    expect(nodes).toEqual([{ kind: 'text', text: line }]);
  });
});

describe('parseProse with a cache', () => {
  // A streaming answer's open chunk is parsed again on every token; with a cache only its end is.
  it('gives what a fresh parse gives for every prefix of a growing text', () => {
    const texts = [
      '문단 첫 줄\n둘째 줄\n- 항목 1\n  - 속 항목 `코드`\n    이어지는 줄\n- 항목 2\n1. 번호\n2) 번호 둘\n# 제목\n> 인용\n> 둘째\n---\n끝',
      '| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n뒤 문단\n-\n- 목록\n* 별\n+ 더하기\n\t- 탭 항목',
      '- a\n\n- b\n  c\n\n\n1. x\n   y\n## 제목 ##\n***\n___\n- 끝',
      // Nested items closing: back out one level, then all levels, then into a sibling.
      '- a\n  - b\n    - c\n      c 이어짐\n  - d\n- e\n    - f\n  - g\n      - h\n- i',
      // A list that resumes after a paragraph, numbered on from where it stopped.
      '98. 가\n99. 나\n100. 다\n\n문단\n\n101. 라\n   - 속\n102. 마\n\n- 다시\n  - 속',
      // Deeper than maxListDepth: the deepest items stay side by side, and the list backs out of them.
      Array.from({ length: 16 }, (_, i) => `${' '.repeat(2 * i)}- ${i}`).join('\n') + '\n    - 얕게\n- 끝',
    ];
    for (const text of texts) {
      for (const step of [1, 3, 7]) {
        const cache = newProseCache();
        for (let end = 0; end <= text.length; end += step) {
          const prefix = text.slice(0, end);
          expect({ prefix, blocks: parseProse(prefix, cache) }).toEqual({ prefix, blocks: parseProse(prefix) });
        }
        expect(parseProse(text, cache)).toEqual(parseProse(text));
      }
    }
  });

  // Finished items (no longer on the way from the top to the last item) are the same objects on every
  // parse, so the view passes over them; the last item and the items above it are new ones.
  it('keeps finished items as the same objects and gives the open ones anew', () => {
    const items = (blocks: ProseBlock[]) => (blocks.at(-1) as { items: ListItem[] }).items;
    const at = (list: ListItem[], [first, ...rest]: number[]) =>
      rest.reduce((item, i) => item.children[i], list[first]);
    const cases = [
      { token: ' 더', kept: [[0], [0, 1]], open: [[1], [1, 0]] },
      { token: '\n  - b2', kept: [[0]], open: [[1], [1, 1]] },
      { token: '\n    - b21', kept: [[0], [1, 0]], open: [[1], [1, 1], [1, 1, 0]] },
      { token: '\n- c', kept: [[0], [1, 0]], open: [[2]] },
      { token: '\n', kept: [[0], [1], [1, 1, 0]], open: [[2]] },
    ];
    const cache = newProseCache();
    let text = '- a\n  - a1\n  - a2\n- b\n  - b1';
    let before = items(parseProse(text, cache));
    for (const c of cases) {
      text += c.token;
      const after = items(parseProse(text, cache));
      expect(after).toEqual(items(parseProse(text)));
      expect({
        token: c.token,
        kept: c.kept.map((path) => at(after, path) === at(before, path)),
        open: c.open.map((path) => at(after, path) !== at(before, path)),
      }).toEqual({ token: c.token, kept: c.kept.map(() => true), open: c.open.map(() => true) });
      before = after;
    }
  });

  it('a parse of the same text again changes nothing, and the list goes on from there', () => {
    const cache = newProseCache();
    const text = '- a\n  - b\n    - c\n- d';
    parseProse(text, cache);
    expect(parseProse(text, cache)).toEqual(parseProse(text));
    expect(parseProse(text, cache)).toEqual(parseProse(text));
    expect(parseProse(`${text}\n  - e`, cache)).toEqual(parseProse(`${text}\n  - e`));
  });

  it('starts again when the text is not a continuation', () => {
    const cache = newProseCache();
    parseProse('- 하나\n- 둘', cache);
    expect(parseProse('바뀐 문단', cache)).toEqual([{ kind: 'p', lines: ['바뀐 문단'] }]);
  });
});

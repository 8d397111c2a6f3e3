import { describe, expect, it } from 'vitest';
import fenceTable from '../../Core/Tests/KovariKit/fence-cases.json';
import { opensFencedBlock } from '../src/chat/Fences';
import { AnswerReader, splitAnswer } from '../src/chat/Markdown';

// The table the Core's tests read too (Core/Tests/KovariVerify/FenceCasesTests.cpp), so the blocks the page shows
// are the blocks the Core checks.
type Part = { kind: 'prose'; text: string } | { kind: 'code'; language: string; text: string };
const table = fenceTable as unknown as { cases: { name: string; text: string; parts: Part[] }[] };
const codeOf = (parts: { kind: string }[]) => parts.filter((part) => part.kind === 'code');

describe('fences', () => {
  // Guards a fence seen anywhere on a trimmed line: an indented fence inside a YAML block scalar closed the block
  // on the page while the Core read on, so the two showed and checked different blocks.
  it.each(table.cases.map((c) => [c.name, c] as const))('%s', (_, c) => {
    expect(splitAnswer(c.text)).toEqual(c.parts);
    // Streamed a character at a time, the settled answer reads the same blocks.
    const reader = new AnswerReader();
    let parts = reader.read('');
    for (let k = 1; k <= c.text.length; k++) parts = reader.read(c.text.slice(0, k));
    expect(codeOf(parts)).toEqual(codeOf(c.parts));
    expect(codeOf(new AnswerReader().read(c.text))).toEqual(codeOf(c.parts));
    // The answer has code when the page shows a block, ~~~ fences included (the stopped verdict asks this).
    expect(opensFencedBlock(c.text)).toBe(codeOf(c.parts).length > 0);
  });
});

import { describe, expect, it } from 'vitest';
import type { DiffLine } from '../src/bridge/Types';
import { changedParts, changedRows, maxComparedLength } from '../src/chat/DiffMarks';

const cut = (text: string, r: { start: number; end: number }) => text.slice(r.start, r.end);

// Guards a repair diff whose − and + rows of a fixed typo looked the same: the changed part is marked.
describe('changedParts', () => {
  it.each([
    ['bucket = "team-acess-logs"', 'bucket = "team-access-logs"', '', 'c'],
    ['  days = 9O', '  days = 90', 'O', '0'],
    ['image: nginx:latest', 'image: nginx:1.27', 'latest', '1.27'],
    ['same', 'same', '', ''],
    ['', 'added', '', 'added'],
    ['abcabc', 'abc', 'abc', ''],
    ['x = "가나다"', 'x = "가라다"', '나', '라'],
    ['a😀b', 'a😁b', '😀', '😁'],
  ])('%j → %j', (before, after, removed, added) => {
    const [b, a] = changedParts(before, after);
    expect(cut(before, b)).toBe(removed);
    expect(cut(after, a)).toBe(added);
  });

  it('a very long row is marked whole', () => {
    const long = 'x'.repeat(maxComparedLength + 1);
    expect(changedParts(long, `${long}y`)).toEqual([
      { start: 0, end: long.length },
      { start: 0, end: long.length + 1 },
    ]);
  });
});

describe('changedRows', () => {
  it('pairs the n-th removed row with the n-th added row after it; the rest stays unmarked', () => {
    const lines: DiffLine[] = [
      { kind: 'same', text: 'resource "a" "b" {' },
      { kind: 'removed', text: '  acl = "privte"' },
      { kind: 'removed', text: '  tags = {}' },
      { kind: 'added', text: '  acl = "private"' },
      { kind: 'gap', text: '…' },
      { kind: 'added', text: '  versioning = true' },
      // A line replaced by a different one is not an edit: its colour says enough.
      { kind: 'removed', text: '' },
      { kind: 'removed', text: '  lifecycle_rule {' },
      { kind: 'added', text: '}' },
      { kind: 'added', text: 'resource "aws_s3_bucket_lifecycle_configuration" "logs" {' },
    ];
    const rows = changedRows(lines);
    expect(rows.map((r, i) => (r ? cut(lines[i].text, r) : null))).toEqual([
      null,
      '',
      null,
      'a',
      null,
      null,
      null,
      null,
      null,
      null,
    ]);
  });
});

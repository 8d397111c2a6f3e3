// The changed part of each − / + row pair of a repair diff, so a one-letter fix shows where it is.
import type { DiffLine } from '../bridge/Types';

// A half-open range of characters (code units) of one row's text.
export interface Changed {
  start: number;
  end: number;
}

// Rows longer than this are not compared: the whole row is the change.
export const maxComparedLength = 2000;

// What differs between two lines: the part of each between their common start and common end. The common
// parts never overlap, and a surrogate pair is never cut.
export function changedParts(before: string, after: string): [Changed, Changed] {
  if (before.length > maxComparedLength || after.length > maxComparedLength) {
    return [
      { start: 0, end: before.length },
      { start: 0, end: after.length },
    ];
  }
  const shorter = Math.min(before.length, after.length);
  let head = 0;
  while (head < shorter && before[head] === after[head]) head++;
  if (head > 0 && head < shorter && isLowSurrogate(before.charCodeAt(head))) head--;
  let tail = 0;
  while (tail < shorter - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail++;
  if (tail > 0 && tail < shorter - head && isLowSurrogate(before.charCodeAt(before.length - tail))) tail--;
  return [
    { start: head, end: before.length - tail },
    { start: head, end: after.length - tail },
  ];
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

// True when the rows share at least half of the longer one: an edit of a line, not a line replaced by another
// (whose colour alone already says it changed).
function isEdit(before: string, after: string, parts: [Changed, Changed]): boolean {
  const common = before.length - (parts[0].end - parts[0].start);
  return common > 0 && common * 2 >= Math.max(before.length, after.length);
}

// For every row, its changed part when it is one of an edited pair: the n-th removed row of a run and the n-th
// added row right after that run are a pair when one is an edit of the other. Other rows (same, gap, rows
// without a partner, and lines replaced by different ones) get null.
export function changedRows(lines: readonly DiffLine[]): (Changed | null)[] {
  const out: (Changed | null)[] = lines.map(() => null);
  let i = 0;
  while (i < lines.length) {
    if (lines[i].kind !== 'removed') {
      i++;
      continue;
    }
    const removedStart = i;
    while (i < lines.length && lines[i].kind === 'removed') i++;
    const addedStart = i;
    while (i < lines.length && lines[i].kind === 'added') i++;
    const pairs = Math.min(addedStart - removedStart, i - addedStart);
    for (let p = 0; p < pairs; p++) {
      const before = lines[removedStart + p].text;
      const after = lines[addedStart + p].text;
      const parts = changedParts(before, after);
      if (!isEdit(before, after, parts)) continue;
      out[removedStart + p] = parts[0];
      out[addedStart + p] = parts[1];
    }
  }
  return out;
}

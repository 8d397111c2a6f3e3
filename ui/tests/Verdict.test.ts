import { describe, expect, it } from 'vitest';
import type { VerifyResult } from '../src/bridge/Types';
import { codeVerdict, tintLine } from '../src/chat/Verdict';
import { newTurn } from '../src/store/Reducers';
import { stoppedVerdict, type Turn } from '../src/store/State';
import { resolveTheme } from '../src/theme/Theme';

const v = (level: string): VerifyResult => ({
  level,
  label: level,
  receipt: level,
  needsCopyConfirmation: level === 'failed',
});
const turn = (p: Partial<Turn>): Turn => ({ ...newTurn('t1', 'q'), ...p });

describe('codeVerdict', () => {
  const code = 'x = 1  \n';
  it.each([
    {
      name: 'streaming with checks but no verdict',
      t: turn({ checks: [{ code: 'x = 1', result: v('passed') }] }),
      out: undefined,
    },
    {
      name: 'own check wins over a failed answer',
      t: turn({ finished: true, verify: v('failed'), checks: [{ code: 'x = 1', result: v('passed') }] }),
      out: v('passed'),
    },
    {
      name: 'no own check takes the overall verdict',
      t: turn({ finished: true, verify: v('failed'), checks: [{ code: 'y', result: v('passed') }] }),
      out: v('failed'),
    },
    { name: 'a verdict before done already applies', t: turn({ verify: v('warning') }), out: v('warning') },
    { name: 'stopped without a verdict', t: turn({ finished: true, stopped: true }), out: stoppedVerdict },
    { name: 'finished without anything', t: turn({ finished: true }), out: undefined },
  ])('$name', ({ t, out }) => expect(codeVerdict(t, code)).toEqual(out));
});

const show = (line: string, lang: string) => tintLine(line, lang).map((p) => `${p.kind[0]}:${p.text}`);

describe('tintLine', () => {
  it.each([
    ['key: v # note', 'yaml', ['p:key: v ', 'c:# note']],
    ['key: v # note', 'YAML', ['p:key: v ', 'c:# note']],
    ['url: a//b', 'yaml', ['p:url: a//b']],
    ['{"a": 1} // c', 'json', ['p:{', 's:"a"', 'p:: 1} ', 'c:// c']],
    ['a # b', 'json', ['p:a # b']],
    ['# top', '', ['c:# top']],
    ['x = 1 // c', 'hcl', ['p:x = 1 ', 'c:// c']],
    ['see https://x.test', '', ['p:see https://x.test']],
    ["it's 'ok'", 'sh', ["p:it's ", "s:'ok'"]],
    ['"a\\"b" # c', 'sh', ['s:"a\\"b"', 'p: ', 'c:# c']],
    ['"unclosed # x', 'sh', ['s:"unclosed # x']],
    ['a#b', 'sh', ['p:a#b']],
  ])('%j in %j', (line, lang, out) => expect(show(line, lang)).toEqual(out));
});

describe('resolveTheme', () => {
  it.each([
    [null, false, 'night'],
    ['', true, 'night'],
    ['night', false, 'night'],
    ['dawn', true, 'dawn'],
    ['system', false, 'dawn'],
    ['system', true, 'night'],
    ['purple', false, 'purple'],
  ])('%j with dark=%s → %s', (stored, dark, out) => expect(resolveTheme(stored, dark)).toBe(out));
});

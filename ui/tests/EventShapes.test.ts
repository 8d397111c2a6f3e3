import { describe, expect, it } from 'vitest';
import { readCoreEvent, readProgress } from '../src/bridge/EventShapes';

const verdict = { level: 'passed', label: 'l', receipt: 'r', needsCopyConfirmation: false };

describe('readCoreEvent', () => {
  // Events of the wrong shape once reached the views and blanked the page ("sources": null).
  it.each([
    ['sources null', { ev: 'sources', id: 't1', sources: null }],
    ['a source without a title', { ev: 'sources', id: 't1', sources: [{ detail: 'd' }] }],
    ['token without text', { ev: 'token', id: 't1' }],
    ['token text a number', { ev: 'token', id: 't1', text: 5 }],
    ['token without id', { ev: 'token', text: 'x' }],
    ['step without a step', { ev: 'step', id: 't1' }],
    ['step diff not a list', { ev: 'step', id: 't1', step: { id: 1, title: 't', kind: 'info', diff: 'x' } }],
    ['checks of strings', { ev: 'checks', id: 't1', checks: ['x'] }],
    ['verified without a label', { ev: 'verified', id: 't1', result: { ...verdict, label: undefined } }],
    ['done without seconds', { ev: 'done', id: 't1' }],
    ['done with NaN seconds', { ev: 'done', id: 't1', seconds: Number.NaN }],
    ['tools null', { ev: 'tools', tools: null }],
    ['error without message', { ev: 'error', id: 't1' }],
    ['an unknown kind', { ev: 'later', id: 't1' }],
    ['a kind from the prototype', { ev: 'toString' }],
    ['not an object', 'token'],
    ['null', null],
    ['a list', [{ ev: 'ready' }]],
  ])('drops %s', (_, value) => expect(readCoreEvent(value)).toBeNull());

  it.each([
    ['token', { ev: 'token', id: 't1', text: '안녕' }, { ev: 'token', id: 't1', text: '안녕' }],
    [
      'sources with a null detail',
      { ev: 'sources', id: 't1', sources: [{ title: 'a', detail: null }] },
      { ev: 'sources', id: 't1', sources: [{ title: 'a' }] },
    ],
    [
      'failed verdict',
      { ev: 'verified', id: 't1', result: { ...verdict, level: 'failed', tool: 'terraform', message: 'm', errors: 2 } },
      null,
    ],
    [
      'step with a diff',
      { ev: 'step', id: 't1', step: { id: 1, title: 't', kind: 'info', diff: [{ kind: 'added', text: 'x' }] } },
      null,
    ],
    ['error without id', { ev: 'error', message: '실패' }, null],
    ['cancelled error', { ev: 'error', id: 't1', message: '멈췄어요.', cancelled: true }, null],
    ['ready with info', { ev: 'ready', info: { modelFile: 'm' } }, null],
    ['exit', { ev: 'exit' }, null],
    ['log', { ev: 'log', text: 'x' }, null],
  ])('keeps %s', (_, value, out) => expect(readCoreEvent(value)).toEqual(out ?? value));
});

describe('readProgress', () => {
  it.each([
    [{ id: 'a', state: 'downloading', received: 1, total: 2, speed: 3, message: null }, true],
    [{ id: 'a', state: 'error', received: 0, total: 0, speed: 0, message: '끊겼어요' }, true],
    [{ id: 'a', state: 'downloading', received: null, total: 2, speed: 3 }, false],
    [{ id: 'a', state: 'downloading', received: 1, total: '2', speed: 3 }, false],
    [{ state: 'done', received: 1, total: 1, speed: 0 }, false],
    [null, false],
  ])('%j → %s', (value, kept) => expect(readProgress(value) !== null).toBe(kept));
});

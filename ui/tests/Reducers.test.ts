import { describe, expect, it, vi } from 'vitest';
import type { CoreEvent, Progress, VerifyResult } from '../src/bridge/Types';
import { frameBatch } from '../src/store/FrameBatch';
import {
  buildHistory,
  isCrisis,
  joinedTokens,
  newTurn,
  reduceCoreEvent,
  reduceCoreEvents,
  reducePage,
} from '../src/store/Reducers';
import { canAsk, initialState, maxAnswerChars, stoppedVerdict, type PageState, type Turn } from '../src/store/State';

const verdict = (label: string): VerifyResult => ({
  level: 'passed',
  label,
  receipt: label,
  needsCopyConfirmation: false,
});

function withTurn(turn: Partial<Turn> = {}, state: Partial<PageState> = {}): PageState {
  const t = { ...newTurn('t1', '질문'), ...turn };
  return { ...initialState, turns: [t], liveId: t.finished ? null : t.id, counter: 1, ...state };
}

const apply = (state: PageState, ...events: CoreEvent[]) => events.reduce(reduceCoreEvent, state);

describe('reduceCoreEvent', () => {
  it('follows an answer from stage to done', () => {
    let s = withTurn();
    s = apply(
      s,
      { ev: 'stage', id: 't1', stage: 'write', text: '쓰는 중' },
      { ev: 'sources', id: 't1', sources: [{ title: 'a' }] },
      { ev: 'token', id: 't1', text: '안녕' },
      { ev: 'token', id: 't1', text: '하세요' },
      { ev: 'verified', id: 't1', result: verdict('terraform 통과') },
      { ev: 'done', id: 't1', seconds: 3.2 },
    );
    const t = s.turns[0];
    expect(t.text).toBe('안녕하세요');
    expect(t.sources).toEqual([{ title: 'a' }]);
    expect(t.finished).toBe(true);
    expect(t.stage).toBeUndefined();
    expect(t.seconds).toBe(3.2);
    expect(s.liveId).toBeNull();
    // The announcement uses the label the turn had before "done".
    expect(s.announcement.text).toBe('답을 다 썼어요. terraform 통과');
  });

  it('announces done without a label when there is no verdict', () => {
    expect(apply(withTurn(), { ev: 'done', id: 't1', seconds: 1 }).announcement.text).toBe('답을 다 썼어요.');
  });

  it('ignores events whose id names no turn', () => {
    const s = withTurn();
    expect(apply(s, { ev: 'token', id: 't9', text: 'x' })).toBe(s);
  });

  it('replaces a step with the same id and moves it to the end', () => {
    const s = apply(
      withTurn(),
      { ev: 'step', id: 't1', step: { id: 1, title: 'a', kind: 'info' } },
      { ev: 'step', id: 't1', step: { id: 2, title: 'b', kind: 'info' } },
      { ev: 'step', id: 't1', step: { id: 1, title: 'a2', kind: 'passed' } },
    );
    expect(s.turns[0].steps.map((x) => `${x.id}:${x.title}`)).toEqual(['2:b', '1:a2']);
  });

  it('revise keeps the first version aside and clears text, checks and verdict', () => {
    const s = apply(withTurn({ text: 'first', checks: [{ code: 'x', result: verdict('v') }], verify: verdict('v') }), {
      ev: 'revise',
      id: 't1',
    });
    expect(s.turns[0]).toMatchObject({ text: '', checks: [], beforeRevise: 'first' });
    expect(s.turns[0].verify).toBeUndefined();
  });

  it('checks and verified drop the first version', () => {
    const s = apply(withTurn({ beforeRevise: 'first' }), { ev: 'checks', id: 't1', checks: [] });
    expect(s.turns[0].beforeRevise).toBeUndefined();
  });

  it.each([
    {
      name: 'stop during repair shows the first version',
      turn: { text: 'second', beforeRevise: 'first\n```x\ny\n```' },
      text: 'first\n```x\ny\n```',
      verify: stoppedVerdict,
    },
    {
      name: 'stop with code and no verdict gives the stopped verdict',
      turn: { text: 'a\n```hcl\nx' },
      text: 'a\n```hcl\nx',
      verify: stoppedVerdict,
    },
    // Guards code in ~~~ fences read as no code: the page showed the block but no verdict after a stop.
    {
      name: 'stop with code in ~~~ fences gives the stopped verdict',
      turn: { text: 'a\n~~~bash\naws s3 ls --human-readible\n~~~\n' },
      text: 'a\n~~~bash\naws s3 ls --human-readible\n~~~\n',
      verify: stoppedVerdict,
    },
    { name: 'stop of prose without code leaves no verdict', turn: { text: 'prose' }, text: 'prose', verify: undefined },
    {
      name: 'stop of prose naming ``` inline leaves no verdict',
      turn: { text: 'write ``` to open a block' },
      text: 'write ``` to open a block',
      verify: undefined,
    },
    {
      name: 'stop keeps an existing verdict',
      turn: { text: '```x\ny\n```', verify: verdict('v') },
      text: '```x\ny\n```',
      verify: verdict('v'),
    },
  ])('$name', ({ turn, text, verify }) => {
    const s = apply(withTurn(turn), { ev: 'error', id: 't1', cancelled: true, message: '멈췄어요.' });
    const t = s.turns[0];
    expect(t.text).toBe(text);
    expect(t.verify).toEqual(verify);
    expect(t).toMatchObject({ stopped: true, finished: true });
    expect(t.beforeRevise).toBeUndefined();
    expect(s.liveId).toBeNull();
    expect(s.announcement.text).toBe('멈췄어요.');
  });

  it('a failure ends the turn and is announced', () => {
    const s = apply(withTurn({ stage: { stage: 'write', text: 'x' } }), {
      ev: 'error',
      id: 't1',
      message: '모델이 아직 준비되지 않았어요.',
    });
    expect(s.turns[0]).toMatchObject({ failure: '모델이 아직 준비되지 않았어요.', finished: true });
    expect(s.turns[0].stage).toBeUndefined();
    expect(s.announcement.text).toBe('모델이 아직 준비되지 않았어요.');
  });

  it.each([
    ['starting', { kind: 'error', message: 'llama-server 실패' }],
    ['ready', { kind: 'ready' }],
    ['idle', { kind: 'idle' }],
  ])('an id-less error while %s', (kind, engine) => {
    const s = reduceCoreEvent(
      { ...initialState, engine: { kind: kind as never } },
      { ev: 'error', message: 'llama-server 실패' },
    );
    expect(s.engine).toEqual(engine);
  });

  it('exit fails the live turn and marks the engine exited', () => {
    const s = apply(withTurn(), { ev: 'exit' });
    expect(s.turns[0].failure).toBe('KOVARI Core가 멈췄어요. 다시 시작해 주세요.');
    expect(s.engine.kind).toBe('exited');
    expect(s.liveId).toBeNull();
    expect(s.announcement.text).toBe('답 엔진이 멈췄어요.');
  });

  // Guards the loop after a crashed llama-server: the engine still read "ready" while every answer failed.
  const stoppedMessage = 'llama-server가 멈췄어요. 엔진을 다시 시작해 주세요.';
  it.each<[string, CoreEvent[], string, boolean | undefined]>([
    ['a server that stopped', [{ ev: 'error', id: 't1', message: stoppedMessage, engine: 'stopped' }], 'stopped', true],
    [
      'any other failure',
      [{ ev: 'error', id: 't1', message: 'llama-server가 오류를 돌려줬어요(500): x' }],
      'ready',
      undefined,
    ],
    [
      'a restarted server writing again',
      [
        { ev: 'error', id: 't1', message: stoppedMessage, engine: 'stopped' },
        { ev: 'token', id: 't1', text: 'late' },
      ],
      'ready',
      true,
    ],
  ])('engine state after %s', (_name, events, kind, engineStopped) => {
    const s = apply(withTurn({}, { engine: { kind: 'ready' } }), ...events);
    expect(s.engine.kind).toBe(kind);
    expect(s.turns[0].engineStopped).toBe(engineStopped);
  });

  it('a stopped engine still takes questions and is ready again once an answer is done', () => {
    let s = apply(withTurn({}, { engine: { kind: 'ready' } }), {
      ev: 'error',
      id: 't1',
      message: stoppedMessage,
      engine: 'stopped',
    });
    expect(canAsk(s.engine)).toBe(true);
    expect(s.turns[0].failure).toBe(stoppedMessage);
    s = reducePage(s, { type: 'ask', turn: newTurn('t2', '다시'), fromDraft: false });
    s = apply(s, { ev: 'stage', id: 't2', stage: 'load', text: 'llama-server가 멈춰서 다시 시작하고 있어요' });
    expect(s.engine.kind).toBe('stopped');
    s = apply(s, { ev: 'done', id: 't2', seconds: 1 });
    expect(s.engine.kind).toBe('ready');
  });

  it('ready, tools, hello and log', () => {
    let s = apply(initialState, { ev: 'hello', version: 1 }, { ev: 'log', text: 'x' });
    expect(s).toBe(initialState);
    s = apply(s, { ev: 'ready', info: {} }, { ev: 'tools', tools: [{ name: 'gh', title: 'gh' }] });
    expect(s.engine.kind).toBe('ready');
    expect(s.tools).toEqual([{ name: 'gh', title: 'gh' }]);
  });
});

describe('reducePage', () => {
  const progress = (p: Partial<Progress>): Progress => ({
    id: 'light',
    state: 'downloading',
    received: 1,
    total: 10,
    speed: 1,
    message: null,
    ...p,
  });

  it('a cancelled progress with an empty id clears running items only', () => {
    let s: PageState = { ...initialState, downloading: ['light', 'embedder', 'knowledge', 'default'] };
    s = reducePage(s, { type: 'download', p: progress({ id: 'light', state: 'done' }) });
    s = reducePage(s, { type: 'download', p: progress({ id: 'embedder', state: 'downloading' }) });
    s = reducePage(s, { type: 'download', p: progress({ id: 'knowledge', state: 'checking' }) });
    s = reducePage(s, { type: 'download', p: progress({ id: 'default', state: 'retrying' }) });
    s = reducePage(s, { type: 'download', p: progress({ id: '', state: 'cancelled' }) });
    expect(Object.keys(s.downloads)).toEqual(['light']);
    expect(s.downloading).toBeNull();
    expect(s.announcement.text).toBe('받기를 멈췄어요. 다시 받으면 이어 받아요.');
  });

  it.each([
    [progress({ id: '', state: 'error', message: null }), '받지 못했어요.', '받지 못했어요.'],
    [
      progress({ id: '', state: 'error', message: '디스크가 가득 찼어요' }),
      '디스크가 가득 찼어요',
      '받지 못했어요. 디스크가 가득 찼어요',
    ],
    [progress({ id: 'light', state: 'error', message: '연결이 끊겼어요' }), null, '받지 못했어요. 연결이 끊겼어요'],
  ])('a progress error %#', (p, downloadError, said) => {
    const s = reducePage({ ...initialState, downloading: ['light'] }, { type: 'download', p });
    expect(s.downloadError).toBe(downloadError);
    expect(s.downloading).toBeNull();
    expect(s.announcement.text).toBe(said);
  });

  it('ends downloading when a refresh shows every requested id ready', () => {
    const m = (id: string, state: string) => ({
      id,
      kind: '',
      title: '',
      detail: '',
      bytes: 1,
      state,
      haveBytes: 0,
      path: null,
      picked: false,
    });
    let s: PageState = { ...initialState, downloading: ['light', 'embedder'] };
    s = reducePage(s, { type: 'models', models: [m('light', 'ready'), m('embedder', 'partial')] });
    expect(s.downloading).toEqual(['light', 'embedder']);
    s = reducePage(s, { type: 'models', models: [m('light', 'ready'), m('embedder', 'ready')] });
    expect(s.downloading).toBeNull();
  });

  it('downloadStart resets the progress map and remembers the ids', () => {
    const s = reducePage(
      { ...initialState, downloads: { x: progress({}) }, downloadError: 'e' },
      { type: 'downloadStart', ids: ['a'] },
    );
    expect(s).toMatchObject({ downloading: ['a'], lastDownload: ['a'], downloadError: null, downloads: {} });
  });

  it('ask appends a live turn, follows it in an open record and announces a crisis', () => {
    let s: PageState = { ...initialState, inspectorOpen: true, draft: 'q' };
    s = reducePage(s, { type: 'ask', turn: newTurn('t1', '다 끝내고 싶어요'), fromDraft: true });
    expect(s).toMatchObject({ liveId: 't1', counter: 1, draft: '', inspectedId: 't1' });
    expect(s.announcement.text).toContain('일공구');
    s = reducePage({ ...s, liveId: null }, { type: 'ask', turn: newTurn('t2', 'x'), fromDraft: false });
    expect(s.counter).toBe(2);
  });

  it('newChat keeps the counter; inspector keeps or sets the shown turn', () => {
    let s = reducePage(withTurn({ finished: true }, { inspectedId: 't1' }), { type: 'newChat' });
    expect(s).toMatchObject({ turns: [], inspectedId: null, counter: 1 });
    s = reducePage({ ...s, inspectedId: 't3' }, { type: 'inspector', open: false });
    expect(s.inspectedId).toBe('t3');
    s = reducePage(s, { type: 'inspector', open: true, turnId: null });
    expect(s.inspectedId).toBeNull();
  });

  it('the same announcement twice gives two different numbers', () => {
    const a = reducePage(initialState, { type: 'announce', text: '같은 말' });
    const b = reducePage(a, { type: 'announce', text: '같은 말' });
    expect(a.announcement.n).not.toBe(b.announcement.n);
  });
});

describe('crisis check and history', () => {
  it.each([
    ['죽고 싶어요', true],
    ['자\n살', true],
    ['사라지\u3000고 싶다', true],
    ['목숨을\t끊', true],
    ['S3 버킷을 지우고 싶어요', false],
  ])('isCrisis(%j) → %s', (q, yes) => expect(isCrisis(q)).toBe(yes));

  it('takes the last two good exchanges, oldest first', () => {
    const done = (id: string, extra: Partial<Turn> = {}): Turn => ({
      ...newTurn(id, `q${id}`),
      text: `a${id}`,
      finished: true,
      ...extra,
    });
    const turns = [
      done('1'),
      done('2'),
      done('3'),
      done('4', { stopped: true }),
      done('5', { failure: 'x' }),
      done('6', { text: '  ' }),
    ];
    expect(buildHistory(turns)).toEqual([
      { question: 'q2', answer: 'a2' },
      { question: 'q3', answer: 'a3' },
    ]);
    expect(buildHistory([])).toEqual([]);
  });
});

describe('reduceCoreEvents', () => {
  it('gives the same state as the events one by one; a run of tokens becomes one', () => {
    const cases: { name: string; events: CoreEvent[]; appended: number | undefined }[] = [
      { name: 'tokens only', events: [tok('a'), tok('b'), tok('c')], appended: 1 },
      {
        name: 'a stage between tokens',
        events: [tok('a'), { ev: 'stage', id: 't1', stage: 'write', text: '쓰는 중' }, tok('b'), tok('c')],
        appended: 2,
      },
      { name: 'tokens of another turn in between', events: [tok('a'), tok('x', 't9'), tok('b')], appended: 2 },
      {
        name: 'tokens, then a revision, then tokens',
        events: [tok('a'), tok('b'), { ev: 'revise', id: 't1' }, tok('c')],
        appended: 1,
      },
      {
        name: 'tokens then done',
        events: [tok('a'), tok('b'), { ev: 'done', id: 't1', seconds: 1 }],
        appended: undefined,
      },
    ];
    for (const c of cases) {
      const batched = reduceCoreEvents(withTurn(), c.events);
      const single = apply(withTurn(), ...c.events);
      expect({ name: c.name, turns: batched.turns.map(({ appended: _, ...t }) => t), liveId: batched.liveId }).toEqual({
        name: c.name,
        turns: single.turns.map(({ appended: _, ...t }) => t),
        liveId: single.liveId,
      });
      expect({ name: c.name, appended: batched.turns[0].appended?.count }).toEqual({
        name: c.name,
        appended: c.appended,
      });
    }
  });
});

// A Core that writes without end made the page keep every token: the web process grew by hundreds of MB.
describe('an answer past the most the page keeps', () => {
  it('keeps the answer up to maxAnswerChars, drops the rest and marks the turn', () => {
    const near = 'a'.repeat(maxAnswerChars - 3);
    const cases: { name: string; text: string; events: CoreEvent[]; kept: string; cut: boolean }[] = [
      { name: 'a token that fits', text: near, events: [tok('bcd')], kept: near + 'bcd', cut: false },
      { name: 'a token across the limit', text: near, events: [tok('bcdef')], kept: near + 'bcd', cut: true },
      { name: 'tokens after the cut', text: near, events: [tok('bcdef'), tok('g')], kept: near + 'bcd', cut: true },
      // The limit falls inside a surrogate pair: both halves go.
      { name: 'a character of two units', text: near, events: [tok('bc😀')], kept: near + 'bc', cut: true },
      {
        name: 'a final text past the limit',
        text: '',
        events: [{ ev: 'final', id: 't1', text: near + 'bcdef' }],
        kept: near + 'bcd',
        cut: true,
      },
      {
        name: 'a revision starts again',
        text: near,
        events: [tok('bcdef'), { ev: 'revise', id: 't1' }, tok('x')],
        kept: 'x',
        cut: false,
      },
    ];
    // Past the cut the state stays the same object: nothing is drawn again.
    const cut = reduceCoreEvents(withTurn({ text: near }), [tok('bcdef')]);
    expect(reduceCoreEvents(cut, [tok('g'), tok('h')])).toBe(cut);
    for (const c of cases) {
      const t = reduceCoreEvents(withTurn({ text: c.text }), c.events).turns[0];
      expect({ name: c.name, length: t.text.length, same: t.text === c.kept, cut: t.cut === true }).toEqual({
        name: c.name,
        length: c.kept.length,
        same: true,
        cut: c.cut,
      });
    }
  });
});

describe('frameBatch', () => {
  // Every token of a flood waited for the frame as an item of its own.
  it("holds one item per run of one answer's tokens until the frame, every token in order", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    try {
      const taken: CoreEvent[][] = [];
      const batch = frameBatch<CoreEvent>((events) => taken.push(events), joinedTokens);
      for (let i = 0; i < 10_000; i++) batch.push(tok(`${i},`));
      batch.push({ ev: 'stage', id: 't1', stage: 'verify', text: '검사' });
      batch.push(tok('x', 't1'));
      batch.push(tok('y', 't2'));
      expect(frames).toHaveLength(1);
      frames.shift()!(0);
      const expected = Array.from({ length: 10_000 }, (_, i) => `${i},`).join('');
      expect(taken).toEqual([
        [tok(expected), { ev: 'stage', id: 't1', stage: 'verify', text: '검사' }, tok('x'), tok('y', 't2')],
      ]);
      batch.cancel();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

function tok(text: string, id = 't1'): CoreEvent {
  return { ev: 'token', id, text };
}

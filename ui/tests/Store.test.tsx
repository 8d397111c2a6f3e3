import { describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@testing-library/preact';
import { createShellBackend } from '../src/bridge/Backend';
import type { Backend } from '../src/bridge/Types';
import { mockBackend, model, testSettings } from './MockBackend';
import { StoreProvider, useStore, type Store } from '../src/store/Store';
import { initialState, type PageState } from '../src/store/State';

const settings = testSettings;

function mount(b: Backend, initial?: Partial<PageState>) {
  const box: { store?: Store } = {};
  function Probe() {
    box.store = useStore();
    return null;
  }
  const view = render(
    <StoreProvider backend={b} initial={initial ? { ...initialState, ...initial } : undefined}>
      <Probe />
    </StoreProvider>,
  );
  return { view, get: () => box.store! };
}

describe('StoreProvider', () => {
  it('a view outside the provider fails', () => {
    function Lost() {
      useStore();
      return null;
    }
    expect(() => render(<Lost />)).toThrow('StoreProvider is missing');
  });

  it('boot stores settings and info, or the first failure', async () => {
    const ok = mount(mockBackend().b);
    await ok.get().actions.boot();
    await waitFor(() => expect(ok.get().state.settings?.tier).toBe('default'));
    const bad = mount(mockBackend({ appInfo: vi.fn(async () => Promise.reject('설정 잠금 오류')) }).b);
    await bad.get().actions.boot();
    await waitFor(() => expect(bad.get().state.bootError).toBe('설정 잠금 오류'));
  });

  it('startEngine: missing tier model → missing without engine_start', async () => {
    const { b } = mockBackend({ modelsStatus: vi.fn(async () => [model('default', 'partial')]) });
    const s = mount(b, { settings });
    await s.get().actions.startEngine();
    await waitFor(() => expect(s.get().state.engine.kind).toBe('missing'));
    expect(b.engineStart).not.toHaveBeenCalled();
  });

  it('startEngine: failed refresh goes on; rejection gives error with its text', async () => {
    const { b } = mockBackend({
      modelsStatus: vi.fn(async () => Promise.reject(new Error('x'))),
      engineStart: vi.fn(async () => Promise.reject('답할 모델 파일이 없어요. 모델을 먼저 받아 주세요.')),
    });
    const s = mount(b, { settings });
    await s.get().actions.startEngine();
    await waitFor(() =>
      expect(s.get().state.engine).toEqual({
        kind: 'error',
        message: '답할 모델 파일이 없어요. 모델을 먼저 받아 주세요.',
      }),
    );
  });

  it('send: blank, live or not ready sends nothing; the 4th question carries turns 2 and 3', async () => {
    const { b, emitCore } = mockBackend();
    const s = mount(b, { settings, engine: { kind: 'ready' } });
    const answer = async (id: string) => {
      await waitFor(() => expect(s.get().state.liveId).toBe(id));
      emitCore({ ev: 'token', id, text: `answer ${id}` });
      emitCore({ ev: 'done', id, seconds: 1 });
      await waitFor(() => expect(s.get().state.liveId).toBeNull());
    };
    await s.get().actions.send('   ');
    expect(b.ask).not.toHaveBeenCalled();
    for (const id of ['t1', 't2', 't3']) {
      await s.get().actions.send(`q ${id}`);
      await s.get().actions.send('while live');
      await answer(id);
    }
    expect(b.ask).toHaveBeenCalledTimes(3);
    expect(b.ask).toHaveBeenNthCalledWith(1, 't1', 'q t1', []);
    s.get().actions.setDraft('  q t4  ');
    await waitFor(() => expect(s.get().state.draft).toBe('  q t4  '));
    await s.get().actions.send();
    expect(b.ask).toHaveBeenLastCalledWith('t4', 'q t4', [
      { question: 'q t2', answer: 'answer t2' },
      { question: 'q t3', answer: 'answer t3' },
    ]);
    await waitFor(() => expect(s.get().state.draft).toBe(''));
  });

  it('new chat keeps counting ids; engine not ready sends nothing', async () => {
    const { b, emitCore } = mockBackend();
    const s = mount(b, { settings, engine: { kind: 'ready' }, counter: 3 });
    s.get().actions.newChat();
    await s.get().actions.send('q');
    expect(b.ask).toHaveBeenLastCalledWith('t4', 'q', []);
    emitCore({ ev: 'error', id: 't4', message: 'x' });
    await waitFor(() => expect(s.get().state.liveId).toBeNull());
    const idle = mount(mockBackend().b, { settings });
    await idle.get().actions.send('q');
    expect(idle.get().state.turns).toEqual([]);
  });

  it('a rejected ask fails the turn; a rejected cancel stops it', async () => {
    const { b } = mockBackend({
      ask: vi.fn(async () => Promise.reject('Core에 요청을 보내지 못했어요: EPIPE')),
    });
    const s = mount(b, { settings, engine: { kind: 'ready' } });
    await s.get().actions.send('q');
    await waitFor(() => expect(s.get().state.turns[0].failure).toBe('Core에 요청을 보내지 못했어요: EPIPE'));
    const c = mockBackend({ cancel: vi.fn(async () => Promise.reject('x')) });
    const t = mount(c.b, { settings, engine: { kind: 'ready' } });
    await t.get().actions.send('q');
    await waitFor(() => expect(t.get().state.liveId).toBe('t1'));
    await t.get().actions.stop();
    await waitFor(() => expect(t.get().state.turns[0].stopped).toBe(true));
  });

  it('asks for the tools each time the engine becomes ready', async () => {
    const { b, emitCore } = mockBackend();
    const s = mount(b, { settings });
    await waitFor(() => expect(b.onCore).toHaveBeenCalled());
    emitCore({ ev: 'ready' });
    await waitFor(() => expect(s.get().state.engine.kind).toBe('ready'));
    await waitFor(() => expect(b.tools).toHaveBeenCalledTimes(1));
  });

  it('a finished download refreshes statuses; a missing engine then starts by itself', async () => {
    const states = [[model('default', 'missing')], [model('default', 'ready')]];
    const { b, emitDownload } = mockBackend({ modelsStatus: vi.fn(async () => states.shift() ?? [model('default')]) });
    const s = mount(b, { settings });
    await s.get().actions.startEngine();
    await waitFor(() => expect(s.get().state.engine.kind).toBe('missing'));
    emitDownload({ id: 'default', state: 'done', received: 1, total: 1, speed: 0, message: null });
    await waitFor(() => expect(b.engineStart).toHaveBeenCalledTimes(1));
  });

  // Guards a change shown as made while settings.json kept the old value (a full or read-only data folder),
  // its reason told only to a screen reader: the page shows the setting as stored and the reason as a notice.
  it('updateSettings applies at once, and puts back what is stored when the shell cannot save', async () => {
    const reason = '설정을 저장하지 못했어요: 디스크에 남은 공간이 없어요 (No space left on device (os error 28))';
    const { b } = mockBackend({ updateSettings: vi.fn(async () => Promise.reject(reason)) });
    const s = mount(b, { settings });
    const result = await s.get().actions.updateSettings({ theme: 'dawn' });
    expect(result).toBeNull();
    expect(s.get().state.settings?.theme).toBe('night');
    expect(s.get().state.saveError).toBe(reason);
    b.updateSettings = vi.fn(async (patch) => ({ ...testSettings, ...patch }));
    expect((await s.get().actions.updateSettings({ theme: 'dawn' }))?.theme).toBe('dawn');
    await waitFor(() => expect(s.get().state.settings?.theme).toBe('dawn'));
    expect(s.get().state.saveError).toBeNull();
    const none = mount(mockBackend().b);
    expect(await none.get().actions.updateSettings({ theme: 'dawn' })).toBeNull();
  });

  it('useFile in the browser notes that picking is not possible', async () => {
    const s = mount(mockBackend().b, { settings });
    await s.get().actions.useFile('light', '가벼운 모델');
    await waitFor(() =>
      expect(s.get().state.picks.light).toEqual({
        busy: false,
        note: '브라우저 미리보기에서는 파일을 고를 수 없어요.',
      }),
    );
  });

  it('useFile adopts a chosen file, re-reads settings and statuses', async () => {
    const { b } = mockBackend({ inShell: true, pick: vi.fn(async () => '/m/light.gguf') });
    const s = mount(b, { settings });
    await s.get().actions.useFile('light', '가벼운 모델');
    expect(b.useModelFile).toHaveBeenCalledWith('light', '/m/light.gguf');
    expect(b.getSettings).toHaveBeenCalled();
    await waitFor(() => expect(s.get().state.picks.light).toEqual({ busy: false, note: '이 파일을 쓸게요.' }));
    expect(s.get().state.announcement.text).toBe('가벼운 모델을 받았어요.');
  });

  it('a dialog that fails to open changes nothing and does not reject', async () => {
    const { b } = mockBackend({ inShell: true, pick: vi.fn(async () => Promise.reject('dialog failed')) });
    const s = mount(b, { settings });
    await expect(s.get().actions.useFile('light', 'x')).resolves.toBeUndefined();
    await expect(s.get().actions.pickKnowledge()).resolves.toBeUndefined();
    expect(s.get().state.picks).toEqual({});
    expect(b.updateSettings).not.toHaveBeenCalled();
  });

  it('a subscription that completes after unmount is ended at once', async () => {
    let release!: (end: () => void) => void;
    const ended = vi.fn();
    const { b } = mockBackend({ onCore: vi.fn(() => new Promise<() => void>((ok) => (release = ok))) });
    const s = mount(b);
    s.view.unmount();
    release(ended);
    await waitFor(() => expect(ended).toHaveBeenCalled());
  });
});

describe('shell backend', () => {
  it('ask sends exactly one core_send with an empty history list', async () => {
    const invoke = vi.fn(async () => null);
    window.__KOVARI_BRIDGE__ = { invoke, listen: vi.fn() };
    try {
      await createShellBackend().ask('t1', '질문', []);
      expect(invoke).toHaveBeenCalledTimes(1);
      expect(invoke).toHaveBeenCalledWith('core_send', {
        request: { op: 'ask', id: 't1', question: '질문', history: [] },
      });
      invoke.mockResolvedValueOnce(null);
      expect(
        await createShellBackend().pick({
          directory: false,
          title: 't',
          filters: [{ name: 'GGUF 모델', extensions: ['gguf'] }],
        }),
      ).toBeNull();
      expect(invoke).toHaveBeenLastCalledWith('dialog_open', {
        options: {
          directory: false,
          title: 't',
          filters: [{ name: 'GGUF 모델', extensions: ['gguf'] }],
          multiple: false,
        },
      });
      invoke.mockRejectedValueOnce('이미 받고 있어요.');
      await expect(createShellBackend().downloadModels(['light'])).rejects.toBe('이미 받고 있어요.');
    } finally {
      delete window.__KOVARI_BRIDGE__;
    }
  });

  // A malformed event ("sources": null) once reached the views and blanked the page.
  it('events of the wrong shape are dropped; good ones still arrive', async () => {
    const { b, emitCore } = mockBackend();
    const s = mount(b, { settings, engine: { kind: 'ready' } });
    await s.get().actions.send('q');
    await waitFor(() => expect(s.get().state.liveId).toBe('t1'));
    const before = s.get().state;
    emitCore({ ev: 'sources', id: 't1', sources: null } as never);
    emitCore({ ev: 'token', id: 't1', text: 7 } as never);
    expect(s.get().state).toBe(before);
    emitCore({ ev: 'token', id: 't1', text: '답' });
    await waitFor(() => expect(s.get().state.turns[0].text).toBe('답'));
  });
});

describe('Core events are taken once per frame', () => {
  it('a burst of tokens within one frame yields one render, with every token in order', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    try {
      const { b, emitCore } = mockBackend();
      let renders = 0;
      const box: { store?: Store } = {};
      function Counter() {
        box.store = useStore();
        renders++;
        return null;
      }
      render(
        <StoreProvider backend={b} initial={{ ...initialState, settings, engine: { kind: 'ready' } }}>
          <Counter />
        </StoreProvider>,
      );
      await box.store!.actions.send('q');
      await waitFor(() => expect(box.store!.state.liveId).toBe('t1'));
      await waitFor(() => expect(b.onCore).toHaveBeenCalled());
      await Promise.resolve();
      const before = renders;
      const pieces = Array.from({ length: 50 }, (_, i) => `${i},`);
      for (const text of pieces) emitCore({ ev: 'token', id: 't1', text });
      expect(frames).toHaveLength(1);
      await Promise.resolve();
      expect(renders).toBe(before);
      frames.shift()!(0);
      await waitFor(() => expect(box.store!.state.turns[0].text).toBe(pieces.join('')));
      expect(renders).toBe(before + 1);
      // The turn's chain of latest tokens grew by one node for the whole burst.
      expect(box.store!.state.turns[0].appended?.count).toBe(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

import { describe, expect, it, vi } from 'vitest';
import { options } from 'preact';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import type { Backend, VerifyResult } from '../src/bridge/Types';
import { CodeBlock } from '../src/chat/CodeBlock';
import { DiffView, InspectorPanel, inspectorNote, Timeline } from '../src/chat/InspectorPanel';
import * as Markdown from '../src/chat/Markdown';
import { maxListDepth } from '../src/chat/Markdown';
import { ProseView } from '../src/chat/ProseView';
import { settledClass } from '../src/chat/SettledGroups';
import { TurnView } from '../src/chat/TurnView';
import { MainView, RootView } from '../src/frame/PageRoot';
import { DownloadFooter, ModelCard } from '../src/models/ModelViews';
import { memo } from '../src/theme/Memo';
import { createPreviewBackend } from '../src/preview/PreviewBackend';
import { newTurn } from '../src/store/Reducers';
import { initialState, type PageState, type Turn } from '../src/store/State';
import { StoreProvider } from '../src/store/Store';
import { mockBackend, model, testSettings } from './MockBackend';

const settings = { ...initialState, settings: testSettings };

function withStore(
  ui: preact.ComponentChildren,
  state: Partial<PageState> = {},
  backend: Backend = createPreviewBackend('?chat'),
) {
  return render(
    <StoreProvider backend={backend} initial={{ ...settings, ...state }}>
      {ui}
    </StoreProvider>,
  );
}

const v = (level: string, extra: Partial<VerifyResult> = {}): VerifyResult => ({
  level,
  label: `라벨 ${level}`,
  receipt: 'r',
  needsCopyConfirmation: ['failed', 'notVerified', 'stopped'].includes(level),
  ...extra,
});

describe('RootView', () => {
  it('shows the boot error with retry, then the main screen', async () => {
    render(
      <StoreProvider backend={createPreviewBackend('?chat&bootfail')}>
        <RootView />
      </StoreProvider>,
    );
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('설정을 읽지 못했어요. mock: get_settings');
    fireEvent.click(screen.getByText('다시 시도'));
    await screen.findByText('인프라 질문을 기다리고 있어요');
  });

  it('announcer appends a zero-width space on odd numbers', async () => {
    render(
      <StoreProvider
        backend={createPreviewBackend('?chat')}
        initial={{ ...initialState, announcement: { text: '같은 말', n: 1 } }}
      >
        <RootView />
      </StoreProvider>,
    );
    const status = document.querySelector('.sr-only[role="status"]')!;
    expect(status.textContent).toBe('같은 말\u200b');
  });
});

describe('MainView Escape order', () => {
  const live = { turns: [newTurn('t1', 'q')], liveId: 't1', engine: { kind: 'ready' as const } };

  it('closes the settings first, then stops the live answer', async () => {
    const backend = createPreviewBackend('?chat');
    const cancel = vi.spyOn(backend, 'cancel');
    withStore(<MainView />, { ...live, view: 'settings' }, backend);
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(document.querySelector('.settings')).toBeNull());
    expect(cancel).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(cancel).toHaveBeenCalledWith('t1'));
  });

  it('stands aside while a modal dialog is open or the event was handled', async () => {
    const backend = createPreviewBackend('?chat');
    const cancel = vi.spyOn(backend, 'cancel');
    withStore(<MainView />, live, backend);
    const dialog = document.createElement('dialog');
    dialog.setAttribute('open', '');
    document.body.appendChild(dialog);
    fireEvent.keyDown(window, { key: 'Escape' });
    dialog.remove();
    const e = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    e.preventDefault();
    window.dispatchEvent(e);
    expect(cancel).not.toHaveBeenCalled();
  });

  it('"새 대화" is disabled with no turns and while an answer runs', () => {
    const a = withStore(<MainView />);
    expect((screen.getByRole('button', { name: '새 대화' }) as HTMLButtonElement).disabled).toBe(true);
    a.unmount();
    withStore(<MainView />, live);
    expect((screen.getByRole('button', { name: '새 대화' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('CodeBlock', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n');

  it.each([
    [20, null],
    [21, '전체 21줄 보기'],
  ])('%d lines → fold button %j', (n, label) => {
    withStore(<CodeBlock language="yaml" code={lines(n)} failedNote={false} />);
    const fold = document.querySelector('.code-fold');
    expect(fold?.textContent ?? null).toBe(label);
    expect(document.querySelectorAll('.code-nums > div').length).toBe(20);
    if (fold) {
      fireEvent.click(fold);
      expect(fold.textContent).toBe('접기');
      expect(fold.getAttribute('aria-expanded')).toBe('true');
      expect(document.querySelectorAll('.code-nums > div').length).toBe(21);
    }
  });

  it('asks before copying unverified code; cancel copies nothing', async () => {
    const write = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    withStore(<CodeBlock language="hcl" code="x = 1" failedNote={false} />);
    fireEvent.click(screen.getByLabelText('hcl 코드 복사'));
    expect(screen.getByText('검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요.')).toBeTruthy();
    fireEvent.click(screen.getByText('취소'));
    expect(write).not.toHaveBeenCalled();
    expect(document.querySelector('dialog')).toBeNull();
  });

  it('"다시 묻지 않기" + copy writes the setting and copies the whole block', async () => {
    const write = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    const backend = createPreviewBackend('?chat');
    const update = vi.spyOn(backend, 'updateSettings');
    withStore(
      <CodeBlock language="" code={lines(30)} verify={v('failed', { tool: 'terraform' })} failedNote={false} />,
      {},
      backend,
    );
    fireEvent.click(screen.getByLabelText('코드 복사'));
    expect(screen.getByText('terraform을 통과하지 못했어요. 적용 전에 직접 확인해 주세요.')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByText('그래도 복사'));
    await waitFor(() => expect(write).toHaveBeenCalledWith(lines(30)));
    expect(update).toHaveBeenCalledWith({ copyGuardOff: true });
    await screen.findByText('복사했어요');
  });

  it('asks before copying a block that passed only in part, and shows what went unchecked', async () => {
    const write = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    const label = 'AWS CLI 통과 · actionlint 검증 못 함';
    const verdict = v('passed', { tool: 'AWS CLI', label, needsCopyConfirmation: true });
    withStore(<CodeBlock language="yaml" code="x" verify={verdict} failedNote={false} />);
    expect(screen.getByRole('img', { name: label })).toBeTruthy();
    fireEvent.click(screen.getByLabelText('yaml 코드 복사'));
    expect(screen.getByText('검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요.')).toBeTruthy();
    expect(write).not.toHaveBeenCalled();
  });

  it('copies verified code at once', async () => {
    const write = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    withStore(<CodeBlock language="hcl" code="x" verify={v('passed')} failedNote={false} />);
    fireEvent.click(screen.getByLabelText('hcl 코드 복사'));
    await waitFor(() => expect(write).toHaveBeenCalledWith('x'));
    expect(document.querySelector('dialog')).toBeNull();
  });

  it('a failed block shows the first 12 message lines only once finished', () => {
    const message = Array.from({ length: 30 }, (_, i) => `err ${i + 1}`).join('\n');
    const verdict = v('failed', { message, tool: 'terraform', errors: 30 });
    const a = withStore(<CodeBlock language="hcl" code="x" verify={verdict} failedNote={false} />);
    expect(document.querySelector('.fail-note')).toBeNull();
    a.unmount();
    withStore(<CodeBlock language="hcl" code="x" verify={verdict} failedNote />);
    expect(document.querySelector('.fail-note-text')!.textContent!.split('\n')).toHaveLength(12);
    expect(screen.getByRole('img', { name: '실패, terraform, 오류 30개' })).toBeTruthy();
  });
});

describe('verification record', () => {
  const t = (p: Partial<Turn>): Turn => ({ ...newTurn('t1', 'q'), ...p });
  it.each([
    [v('passed'), '문법과 스키마를 확인했어요. 실제 AWS 계정에 적용한 결과는 아니에요.'],
    [v('failed'), '문법과 스키마를 확인했어요. 실제 AWS 계정에 적용한 결과는 아니에요.'],
    // Guards a header that said everything was checked beside a block marked "검증 못 함".
    [
      v('passed', { unchecked: 'terraform validate' }),
      '일부 코드만 문법과 스키마를 확인했어요. terraform validate는 확인하지 못했어요. 실제 AWS 계정에 적용한 결과는 아니에요.',
    ],
    // Guards the parts of an unchecked list joined with the label's own " · ".
    [
      v('passed', { unchecked: 'terraform validate · 일부 명령' }),
      '일부 코드만 문법과 스키마를 확인했어요. terraform validate, 일부 명령은 확인하지 못했어요. 실제 AWS 계정에 적용한 결과는 아니에요.',
    ],
    [v('notVerified', { message: 'kubeconform이 없어요' }), '검사 도구로 확인하지 못했어요. kubeconform이 없어요.'],
    [v('notVerified'), '검사 도구로 확인하지 못했어요.'],
    [v('stopped'), '답을 멈춰서 검사하지 않았어요.'],
    [undefined, undefined],
  ])('note %#', (verify, note) => expect(inspectorNote(t({ verify }))).toBe(note));

  it.each(['passed', 'failed'])('a %s verdict beside a block no tool checked says which part was checked', (level) => {
    const checks = [
      { code: 'aws s3 ls', result: v(level) },
      { code: 'resource "a" "b" {}', result: v('notVerified', { message: 'terraform이 없어요' }) },
    ];
    expect(inspectorNote(t({ verify: v(level), checks }))).toBe(
      '일부 코드만 문법과 스키마를 확인했어요. 코드 블록 1개는 확인하지 못했어요. 실제 AWS 계정에 적용한 결과는 아니에요.',
    );
  });

  // Guards a tool's output in the record broken inside words ("--life-" / "cycle-configuration"): each run of
  // non-space characters keeps together, line feeds and spaces stay as the tool wrote them.
  it("a tool's output keeps each word together", () => {
    const detail = 'Error: Unsupported argument\n  on main.tf line 3:\n  --lifecycle-configuration file://x.json';
    render(<Timeline steps={[{ id: 1, title: 'terraform validate 실패', kind: 'failed', detail }]} />);
    const pre = document.querySelector('.step-detail')!;
    expect(pre.textContent).toBe(detail);
    expect([...pre.querySelectorAll('.keep-token')].map((t) => t.textContent)).toContain('--lifecycle-configuration');
  });

  it('diff rows keep empty lines and speak their kind', () => {
    render(
      <DiffView
        lines={[
          { kind: 'added', text: '' },
          { kind: 'removed', text: 'a' },
          { kind: 'gap', text: '…' },
        ]}
      />,
    );
    const rows = document.querySelectorAll('.diff-line');
    expect(rows[0].firstElementChild!.textContent).toBe('+  ');
    expect(rows[1].firstElementChild!.textContent).toBe('\u2212 a');
    expect(rows[1].lastElementChild!.textContent).toBe('뺀 줄: a');
    expect(rows[2].lastElementChild!.textContent).toBe('바뀌지 않은 줄 생략');
  });

  it('marks the changed characters of an edited row pair', () => {
    render(
      <DiffView
        lines={[
          { kind: 'removed', text: '  days = 9O' },
          { kind: 'added', text: '  days = 90' },
        ]}
      />,
    );
    expect([...document.querySelectorAll('.diff-change')].map((m) => m.textContent)).toEqual(['O', '0']);
    expect(document.querySelectorAll('.diff-line')[1].firstElementChild!.textContent).toBe('+   days = 90');
  });

  it('shows the empty text with no turns and the question right after sending', () => {
    const a = withStore(<InspectorPanel sheet={false} />);
    expect(screen.getByText('질문을 보내면 여기에 검증 과정과 출처가 보여요.')).toBeTruthy();
    a.unmount();
    withStore(<InspectorPanel sheet />, { turns: [t({ question: '방금 질문' })] });
    expect(screen.getByText('방금 질문')).toBeTruthy();
    expect(screen.getByText('질문을 보내면 여기에 검증 과정과 출처가 보여요.')).toBeTruthy();
    expect(screen.getByRole('dialog').getAttribute('aria-modal')).toBe('true');
  });
});

describe('ProseView', () => {
  it('renders hostile text as text and links through the shell', () => {
    const backend = createPreviewBackend('?chat');
    const open = vi.spyOn(backend, 'openUrl').mockResolvedValue();
    withStore(
      <ProseView text={'<img src=x onerror=alert(1)> [x](javascript:alert(1)) [문서](https://docs.test/a)'} />,
      {},
      backend,
    );
    expect(document.querySelector('img')).toBeNull();
    const links = document.querySelectorAll('a');
    expect(links.length).toBe(1);
    fireEvent.click(links[0]);
    expect(open).toHaveBeenCalledWith('https://docs.test/a');
  });
});

describe('an open list while tokens land', () => {
  // Every token in an unfinished list once drew every item of the list again.
  it('draws only the items the token changed, and shows the new text', () => {
    const items = Array.from({ length: 40 }, (_, i) => `- 항목 ${i} \`코드 ${i}\` **굵게**\n  - 속 항목 ${i}`).join(
      '\n',
    );
    // visited: list item views made and compared; the finished groups of 32 items are passed over.
    const cases = [
      { name: 'text added to the last item', token: ' 더', drawn: 2, visited: 9, last: '속 항목 39 더' },
      { name: 'a new nested item', token: '\n  - 새 속 항목', drawn: 2, visited: 10, last: '새 속 항목' },
      { name: 'a new top item', token: '\n- 새 항목', drawn: 1, visited: 9, last: '새 항목' },
    ];
    for (const c of cases) {
      const { rerender, unmount } = withStore(<ProseView text={items} />);
      expect(document.querySelectorAll('li').length).toBe(80);
      let drawn = 0;
      let visited = 0;
      const before = options.vnode;
      options.vnode = (vnode) => {
        if (vnode.type === 'li') drawn++;
        if ((vnode.type as { displayName?: string } | null)?.displayName === 'Memo(ListItemView)') visited++;
        before?.(vnode);
      };
      try {
        rerender(
          <StoreProvider backend={createPreviewBackend('?chat')} initial={settings}>
            <ProseView text={items + c.token} />
          </StoreProvider>,
        );
      } finally {
        options.vnode = before;
      }
      const lis = document.querySelectorAll('li');
      expect({ name: c.name, drawn, visited, last: lis[lis.length - 1].textContent }).toEqual({
        name: c.name,
        drawn: c.drawn,
        visited: c.visited,
        last: c.last,
      });
      unmount();
    }
  });

  // However the text arrives, the page shows what it shows for the whole text drawn at once.
  it('draws every prefix of a streamed list as a fresh view draws it', () => {
    // 40 items: past the first group of 32, numbered from 95 into three digits.
    const numbered = Array.from(
      { length: 40 },
      (_, i) => `${i + 95}. 번호 ${i}` + (i % 9 ? '' : '\n   - 속\n     - 더 속'),
    ).join('\n');
    const texts = [
      numbered,
      '- a\n  - b\n    - c\n      이어짐\n  - d\n- e\n    - f\n  - g\n\n문단\n\n1. 다시\n2. 둘\n* 별\n\t- 탭',
    ];
    for (const text of texts) {
      const streamed = withStore(<ProseView text="" />);
      for (let end = 1; end <= text.length; end += 3) {
        const prefix = text.slice(0, end);
        streamed.rerender(
          <StoreProvider backend={createPreviewBackend('?chat')} initial={settings}>
            <ProseView text={prefix} />
          </StoreProvider>,
        );
        const fresh = render(
          <StoreProvider backend={createPreviewBackend('?chat')} initial={settings}>
            <ProseView text={prefix} />
          </StoreProvider>,
        );
        expect({ prefix, html: streamed.container.innerHTML }).toEqual({ prefix, html: fresh.container.innerHTML });
        fresh.unmount();
      }
      streamed.unmount();
    }
  }, 60_000);
});

describe('TurnView with hostile answers', () => {
  const ready = { engine: { kind: 'ready' as const } };

  // A list nested a few hundred levels deep once overflowed the stack and blanked the page for good.
  it('draws a list nested 450 levels deep, at most maxListDepth lists deep', () => {
    const text = Array.from({ length: 450 }, (_, i) => `${'\t'.repeat(i)}- 항목 ${i}`).join('\n');
    withStore(<MainView />, { ...ready, turns: [{ ...newTurn('t1', 'q'), text, finished: true }] });
    expect(document.querySelector('.answer')!.textContent).toContain('항목 449');
    let depth = 0;
    for (let el = document.querySelector('.md-list'); el; el = el.querySelector(':scope > li > .md-list')) depth++;
    expect(depth).toBe(maxListDepth);
  });

  // Guards a cut answer that looked finished once done: its end, its summary line and its record say it was cut.
  it('an answer the Core cut says so where it ends, in its summary line and in its record', async () => {
    const { reduceCoreEvent } = await import('../src/store/Reducers');
    let state: PageState = { ...settings, ...ready, turns: [newTurn('t1', 'q')], liveId: 't1', inspectorOpen: true };
    for (const e of [
      { ev: 'token', id: 't1', text: '테라폼 상' },
      { ev: 'stage', id: 't1', stage: 'write', text: '답이 너무 길어서 여기서 끊었어요' },
      { ev: 'done', id: 't1', seconds: 2, cut: true },
    ] as const)
      state = reduceCoreEvent(state, e);
    withStore(<MainView />, state);
    expect(document.querySelector('.answer-cut')!.textContent).toBe('답이 너무 길어서 여기까지만 보여 드려요.');
    expect(document.querySelector('.proof')!.textContent).toBe('길어서 끊긴 답 · 이 기기에서 만듦');
    fireEvent.click(document.querySelector('.proof')!);
    const record = await waitFor(() => document.querySelector('.inspector')!);
    expect(record.textContent).toContain('답이 너무 길어서 여기까지만 보여 드려요.');
  });

  it('an answer cut at the most the page keeps says so below it', () => {
    withStore(<MainView />, { ...ready, turns: [{ ...newTurn('t1', 'q'), text: '앞부분', cut: true }], liveId: 't1' });
    expect(document.querySelector('.answer-cut')!.textContent).toBe('답이 너무 길어서 여기까지만 보여 드려요.');
  });

  it('a failure to draw one answer shows that answer as plain text; the rest keeps working', () => {
    const spy = vi.spyOn(Markdown, 'parseProse').mockImplementation(() => {
      throw new RangeError('Maximum call stack size exceeded');
    });
    try {
      const turns = [{ ...newTurn('t1', '첫 질문'), text: '**망가진** 답', finished: true }];
      withStore(<MainView />, { ...ready, turns });
      expect(document.querySelector('.answer-plain')!.textContent).toBe('**망가진** 답');
      expect(screen.getByRole('button', { name: '보내기' })).toBeTruthy();
      expect(screen.getByText('첫 질문')).toBeTruthy();
    } finally {
      spy.mockRestore();
    }
  });
});

// WebKit went through every block of a long streamed answer on each frame: finished groups of
// blocks rest (passed over off screen) at the height they were measured at.
describe('resting groups of an answer', () => {
  // 20 paragraphs each followed by a code block: 40 blocks, a full group of 32 and the open one.
  const text = Array.from({ length: 20 }, (_, i) => `문단 ${i}\n\n\`\`\`sh\necho ${i}\n\`\`\``).join('\n');
  const groups = () => [...document.querySelectorAll<HTMLElement>('.answer-group')];
  const size = (el: HTMLElement) => el.style.getPropertyValue('contain-intrinsic-size');
  const drawn = (turn: Turn) => (
    <StoreProvider backend={createPreviewBackend('?chat')} initial={settings}>
      <TurnView turn={turn} live={!turn.finished} />
    </StoreProvider>
  );

  it('the finished group rests at its measured height, the open one does not; both measure again when they change', async () => {
    let height = 1234.5;
    const measure = vi
      .spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockImplementation(() => ({ height }) as DOMRect);
    try {
      const turn = { ...newTurn('t1', 'q'), text };
      const view = render(drawn(turn));
      expect(groups()).toHaveLength(2);
      await waitFor(() => expect(size(groups()[0])).toBe('auto 1234.5px'));
      expect(groups()[0].classList.contains(settledClass)).toBe(true);
      expect(groups()[1].classList.contains(settledClass)).toBe(false);

      // A new width: the resting group is drawn and measured again.
      height = 2000;
      window.dispatchEvent(new Event('resize'));
      await waitFor(() => expect(size(groups()[0])).toBe('auto 2000px'));

      // The answer ends: the group is drawn again at once (its blocks may change) and measured anew.
      height = 3000;
      view.rerender(drawn({ ...turn, finished: true }));
      expect(groups()[0].classList.contains(settledClass)).toBe(false);
      await waitFor(() => expect(size(groups()[0])).toBe('auto 3000px'));
      expect(groups()[1].classList.contains(settledClass)).toBe(false);
    } finally {
      measure.mockRestore();
    }
  });

  it('many groups settling in one frame are all measured before any is changed', async () => {
    const order: string[] = [];
    const measure = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => {
      order.push(document.querySelector(`.${settledClass}`) ? 'read after a write' : 'read');
      return { height: 10 } as DOMRect;
    });
    try {
      render(drawn({ ...newTurn('t1', 'q'), text: Array(4).fill(text).join('\n'), finished: true }));
      expect(groups()).toHaveLength(5);
      await waitFor(() => expect(document.querySelectorAll(`.${settledClass}`)).toHaveLength(4));
      expect(order).toEqual(['read', 'read', 'read', 'read']);
    } finally {
      measure.mockRestore();
    }
  });
});

// Guards the loop after a crashed llama-server: "다시 묻기" was refused and no restart was offered in the chat.
describe('a llama-server that stopped', () => {
  it('the failed answer offers asking again and starting the engine again', async () => {
    const { b, emitCore } = mockBackend();
    const message = 'llama-server가 멈췄어요. 엔진을 다시 시작해 주세요.';
    withStore(<MainView />, { turns: [newTurn('t1', '첫 질문')], liveId: 't1', counter: 1 }, b);
    await waitFor(() => expect(b.engineStart).toHaveBeenCalledTimes(1));
    emitCore({ ev: 'ready', info: {} });
    emitCore({ ev: 'error', id: 't1', message, engine: 'stopped' });
    const restart = await screen.findByRole('button', { name: '엔진 다시 시작' });
    expect(restart.closest('.answer-failure')!.textContent).toContain(message);
    fireEvent.click(restart);
    await waitFor(() => expect(b.engineStart).toHaveBeenCalledTimes(2));
    emitCore({ ev: 'ready', info: {} });
    await waitFor(() => expect(screen.queryByRole('button', { name: '엔진 다시 시작' })).toBeNull());
  });

  it('asking again goes to the Core, which starts its server again itself', async () => {
    const { b, emitCore } = mockBackend();
    withStore(<MainView />, { turns: [newTurn('t1', '첫 질문')], liveId: 't1', counter: 1 }, b);
    await waitFor(() => expect(b.engineStart).toHaveBeenCalledTimes(1));
    emitCore({ ev: 'ready', info: {} });
    emitCore({ ev: 'error', id: 't1', message: 'x', engine: 'stopped' });
    fireEvent.click(await screen.findByRole('button', { name: '다시 묻기' }));
    await waitFor(() => expect(b.ask).toHaveBeenCalledWith('t2', '첫 질문', []));
  });
});

describe('DownloadFooter', () => {
  // A download error without an item or a message once read "받지 못했어요. 받지 못했어요."
  it.each([
    ['받지 못했어요.', '받지 못했어요.'],
    ['이미 받고 있어요.', '받지 못했어요. 이미 받고 있어요.'],
  ])('downloadError %j reads %j', (downloadError, text) => {
    withStore(<DownloadFooter />, { downloadError });
    expect(screen.getByRole('alert').textContent).toBe(text);
  });
});

describe('ModelCard', () => {
  const partial = model('default', 'partial', 5e9, 2e9);
  // Guards a card that read both "일부 받았어요 … 이어 받을 수 있어요" and "받고 있어요 · 36%".
  it.each<[string, Partial<PageState>, string, string | null]>([
    ['resting', {}, '일부 받았어요', null],
    [
      'downloading',
      {
        downloading: ['default'],
        downloads: {
          default: { id: 'default', state: 'downloading', received: 3.6e9, total: 1e10, speed: 0, message: null },
        },
      },
      '받고 있어요 · 36%',
      '일부 받았어요',
    ],
    ['waiting its turn', { downloading: ['knowledge', 'default'] }, '', '일부 받았어요'],
  ])('a partly fetched model %s shows one state', (_name, state, shown, hidden) => {
    withStore(<ModelCard model={partial} itemDownload={false} />, state);
    const card = document.querySelector('.model-card')!.textContent!;
    expect(card).toContain(shown);
    if (hidden) expect(card).not.toContain(hidden);
  });
});

describe('ordered lists', () => {
  // Guards three-digit numbers that hung outside the answer at the smallest width.
  it.each([
    ['1. a\n2. b', 1],
    ['98. a\n99. b\n100. c', 3],
    ['7. a', 1],
  ])('%j indents for %i digits', (text, digits) => {
    withStore(<ProseView text={text} />);
    expect((document.querySelector('ol.md-list') as HTMLElement).style.getPropertyValue('--digits')).toBe(
      String(digits),
    );
  });
});

describe('landmarks, headings and focus', () => {
  const ready = { engine: { kind: 'ready' as const } };
  const finished = { ...newTurn('t1', '질문'), text: '답', finished: true, sources: [{ title: '출처' }] };

  it.each([
    ['the empty chat', { ...ready }],
    ['the missing model', { engine: { kind: 'missing' as const } }],
    ['a conversation', { ...ready, turns: [finished] }],
    ['a conversation without a model', { engine: { kind: 'missing' as const }, turns: [finished] }],
  ])('%s has a main landmark and one level-one heading', (_, state) => {
    withStore(<MainView />, state);
    expect(document.querySelectorAll('main').length).toBe(1);
    expect(document.querySelectorAll('h1').length).toBe(1);
  });

  // Closing the settings with Escape during an answer once left the focus on the page body.
  it('Escape gives the focus back to what opened the settings, also during an answer', async () => {
    withStore(<MainView />, { ...ready, turns: [newTurn('t1', 'q')], liveId: 't1' });
    const opener = screen.getByRole('button', { name: /설정/ });
    opener.focus();
    fireEvent.click(opener);
    await waitFor(() => expect(document.activeElement?.className).toBe('settings-title'));
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(document.querySelector('.settings')).toBeNull());
    expect(document.activeElement).toBe(opener);
  });

  it('the narrow verification sheet keeps Tab inside and gives the focus back when Escape closes it', async () => {
    withStore(<MainView />, { ...ready, turns: [finished] });
    const opener = document.querySelector<HTMLButtonElement>('.proof')!;
    opener.focus();
    fireEvent.click(opener);
    const sheet = await screen.findByRole('dialog');
    await waitFor(() => expect(document.activeElement).toBe(sheet));
    const close = screen.getByRole('button', { name: '검증 기록 닫기' });
    for (const shiftKey of [false, true]) {
      close.focus();
      const tab = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
      close.dispatchEvent(tab);
      expect(tab.defaultPrevented).toBe(true);
      expect(document.activeElement).toBe(close);
    }
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(document.querySelector('.inspector')).toBeNull());
    expect(document.activeElement).toBe(opener);
  });
});

describe('memo', () => {
  it('draws again only when a prop changes', () => {
    let drawn = 0;
    const View = memo((props: { text: string; n: number }) => {
      drawn++;
      return <p>{`${props.text} ${props.n}`}</p>;
    });
    const { rerender } = render(<View text="a" n={1} />);
    rerender(<View text="a" n={1} />);
    expect(drawn).toBe(1);
    rerender(<View text="a" n={2} />);
    expect(drawn).toBe(2);
    expect(document.querySelector('p')!.textContent).toBe('a 2');
  });
});

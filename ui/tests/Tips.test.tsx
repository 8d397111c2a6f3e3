import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, waitFor } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { MainView } from '../src/frame/PageRoot';
import { installTips, tipDelayMs } from '../src/frame/Tips';
import { ModelCard } from '../src/models/ModelViews';
import { createPreviewBackend } from '../src/preview/PreviewBackend';
import { newTurn } from '../src/store/Reducers';
import { initialState, type PageState } from '../src/store/State';
import { StoreProvider } from '../src/store/Store';
import { model, testSettings } from './MockBackend';

function withStore(ui: ComponentChildren, state: Partial<PageState>) {
  return render(
    <StoreProvider
      backend={createPreviewBackend('?chat')}
      initial={{ ...initialState, settings: testSettings, ...state }}
    >
      {ui}
    </StoreProvider>,
  );
}

// A `title` made the window show and hide a tooltip window of its own at the display server as the pointer crossed
// the element, and asked the page what was under the pointer at every motion: the page draws its own tooltips.
describe('no element hands its tooltip to the window', () => {
  const answer = { ...newTurn('t1', '질문'), text: '답\n\n```hcl\nx = 1\n```\n', finished: true };
  it.each<[string, ComponentChildren, Partial<PageState>, Record<string, string>]>([
    [
      'the empty chat, engine starting',
      <MainView />,
      { engine: { kind: 'starting' } },
      { '.example': '입력창에 채워요. 보내지는 않아요.', '.composer-send': '모델이 준비되면 보낼 수 있어요.' },
    ],
    [
      'a live answer',
      <MainView />,
      { engine: { kind: 'ready' }, turns: [newTurn('t1', 'q')], liveId: 't1' },
      { '.composer-stop': '멈추기' },
    ],
    [
      'an answer with code and the verification record',
      <MainView />,
      { engine: { kind: 'ready' }, turns: [answer], inspectorOpen: true, inspectedId: 't1' },
      { '.code-copy': 'hcl 코드 복사', '.inspector .icon-btn': '검증 기록 닫기' },
    ],
    [
      'a model on disk',
      <ModelCard model={model('default')} itemDownload={false} />,
      {},
      { '.model-path': '/m/default' },
    ],
  ])('%s', (_name, ui, state, tips) => {
    withStore(ui, state);
    expect([...document.querySelectorAll('[title]')].map((el) => el.outerHTML)).toEqual([]);
    for (const [selector, tip] of Object.entries(tips))
      expect(document.querySelector(selector)?.getAttribute('data-tip'), selector).toBe(tip);
  });

  // The texts a title gave assistive technology stay: as the element's name or its description.
  it.each([
    ['.example', { engine: { kind: 'ready' } }, '입력창에 채워요. 보내지는 않아요.'],
    ['.composer-send', { engine: { kind: 'starting' } }, '모델이 준비되면 보낼 수 있어요.'],
    ['.composer-stop', { engine: { kind: 'ready' }, turns: [newTurn('t1', 'q')], liveId: 't1' }, '멈추기'],
  ] as [string, Partial<PageState>, string][])('%s is described by its tip', (selector, state, text) => {
    withStore(<MainView />, state);
    const el = document.querySelector(selector)!;
    const described = el.getAttribute('aria-describedby')!;
    expect(document.getElementById(described)?.textContent).toBe(text);
  });
});

describe('the page tooltip', () => {
  let uninstall: () => void;
  const tip = () => document.querySelector<HTMLElement>('.page-tip')!;
  const shown = () => (tip().hidden ? null : tip().textContent);
  const button = () => document.querySelector<HTMLButtonElement>('#b')!;
  beforeEach(() => {
    vi.useFakeTimers();
    render(
      <div>
        <button id="b" type="button" data-tip="코드 복사">
          <span id="icon">i</span>
        </button>
        <button id="other" type="button">
          x
        </button>
      </div>,
    );
    uninstall = installTips();
  });
  afterEach(() => {
    uninstall();
    vi.useRealTimers();
  });
  const over = (el: Element, from: Element | null = null) => fireEvent.pointerOver(el, { relatedTarget: from });
  const out = (el: Element, to: Element | null = null) => fireEvent.pointerOut(el, { relatedTarget: to });

  it('shows after the pointer rests on the element, not before, and goes when it leaves', () => {
    over(button());
    vi.advanceTimersByTime(tipDelayMs - 1);
    expect(shown()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(shown()).toBe('코드 복사');
    // Onto the element's icon and back: still the same element.
    out(button(), document.querySelector('#icon'));
    over(document.querySelector('#icon')!, button());
    expect(shown()).toBe('코드 복사');
    out(document.querySelector('#icon')!, document.body);
    expect(shown()).toBeNull();
  });

  it('a pointer that keeps moving over the element shows nothing until it rests', () => {
    over(button());
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(tipDelayMs / 2);
      fireEvent.pointerMove(document.querySelector('#icon')!);
    }
    expect(shown()).toBeNull();
    vi.advanceTimersByTime(tipDelayMs);
    expect(shown()).toBe('코드 복사');
  });

  it('a pointer that passes over before the delay shows nothing', () => {
    over(button());
    out(button(), document.querySelector('#other'));
    over(document.querySelector('#other')!, button());
    vi.advanceTimersByTime(tipDelayMs * 2);
    expect(shown()).toBeNull();
  });

  it('shows at once on keyboard focus and goes on blur', () => {
    button().focus();
    expect(shown()).toBe('코드 복사');
    button().blur();
    expect(shown()).toBeNull();
  });

  it('Escape hides it and goes on to the page; it stays hidden until the pointer comes back', () => {
    over(button());
    vi.advanceTimersByTime(tipDelayMs);
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    window.addEventListener('keydown', (e) => expect(e).toBe(escape), { once: true });
    document.body.dispatchEvent(escape);
    expect(shown()).toBeNull();
    expect(escape.defaultPrevented).toBe(false);
    over(document.querySelector('#icon')!, button());
    vi.advanceTimersByTime(tipDelayMs);
    expect(shown()).toBeNull();
    out(button(), document.body);
    over(button(), document.body);
    vi.advanceTimersByTime(tipDelayMs);
    expect(shown()).toBe('코드 복사');
  });

  it('goes once the element is pressed, until the pointer leaves it', () => {
    over(button());
    vi.advanceTimersByTime(tipDelayMs);
    fireEvent.pointerDown(button());
    expect(shown()).toBeNull();
    over(document.querySelector('#icon')!, button());
    vi.advanceTimersByTime(tipDelayMs);
    expect(shown()).toBeNull();
  });

  it('follows a tip that changes and goes with an element that leaves the page', async () => {
    vi.useRealTimers();
    button().focus();
    button().setAttribute('data-tip', '복사했어요');
    await waitFor(() => expect(shown()).toBe('복사했어요'));
    button().remove();
    await waitFor(() => expect(shown()).toBeNull());
  });
});

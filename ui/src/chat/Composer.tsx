// The composer: the question field with its Enter, Escape and Hangul composition handling, and the
// send or stop button beside it.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { canAsk } from '../store/State';
import { useStore } from '../store/Store';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';

export const composerMaxHeight = 200;
// How long after a composition ends an Enter, with no key released since, still belongs to it.
export const imeEnterWindowMs = 500;

export function Composer() {
  const { state, actions } = useStore();
  const input = useRef<HTMLTextAreaElement>(null);
  const composingEnded = useRef<number | null>(null); // when a composition ended, until a key is released
  const live = state.liveId !== null;
  const ready = canAsk(state.engine);
  const canSend = ready && !live && state.draft.trim() !== '';
  // The button's tooltip (the page's own, frame/Tips.ts); where it says more than the button's name, its description.
  const tip = live ? uiText.chat.stop : ready ? uiText.chat.send : notReadyReason(state.engine.kind);
  // Why a question typed and sent went nothing: shown until the draft or the engine changes.
  const [refused, setRefused] = useState<string | null>(null);
  useEffect(() => setRefused(null), [state.draft, state.engine.kind]);
  const send = () => {
    if (canSend) void actions.send();
    else if (!ready && !live && state.draft.trim() !== '') setRefused(notReadyReason(state.engine.kind));
  };

  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, composerMaxHeight)}px`;
  }, [state.draft]);

  useEffect(() => {
    if (!live && state.view === 'chat') input.current?.focus({ preventScroll: true });
  }, [live, state.view]);

  // WebKitGTK with ibus delivers the Enter that commits a Hangul syllable as compositionend, then a
  // plain keydown Enter (isComposing false) a few milliseconds later, before that key is released.
  // Such an Enter is recognised by "no key released since the composition ended".
  // Bound directly: the engines differ in whether they expose an oncompositionend property.
  useEffect(() => {
    const el = input.current!;
    const ended = () => (composingEnded.current = performance.now());
    const released = () => (composingEnded.current = null);
    el.addEventListener('compositionend', ended);
    el.addEventListener('keyup', released);
    return () => {
      el.removeEventListener('compositionend', ended);
      el.removeEventListener('keyup', released);
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      const ended = composingEnded.current;
      if (ended !== null && performance.now() - ended < imeEnterWindowMs) return;
      send();
    } else if (e.key === 'Escape' && live) {
      e.preventDefault();
      void actions.stop();
    }
  };

  return (
    <>
      {refused && (
        <p class="composer-refused" role="status">
          <Icon name="info" />
          <span>{refused}</span>
        </p>
      )}
      <div class="composer">
        <textarea
          ref={input}
          class="composer-input"
          rows={1}
          value={state.draft}
          placeholder={uiText.chat.placeholder}
          aria-label={uiText.chat.inputLabel}
          aria-describedby="dock-help"
          onInput={(e) => actions.setDraft(e.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
        {live ? (
          <button
            type="button"
            class="composer-btn composer-stop"
            aria-label={uiText.chat.stopLabel}
            aria-describedby="composer-tip"
            data-tip={uiText.chat.stop}
            onClick={() => void actions.stop()}
          >
            <Icon name="stop" />
          </button>
        ) : (
          <button
            type="button"
            class="composer-btn composer-send"
            aria-label={uiText.chat.send}
            aria-describedby={ready ? undefined : 'composer-tip'}
            data-tip={tip}
            aria-disabled={!canSend}
            onClick={send}
          >
            <Icon name="send" />
          </button>
        )}
        <span id="composer-tip" hidden>
          {tip}
        </span>
      </div>
    </>
  );
}

// Why a question cannot go out in this engine state.
export function notReadyReason(kind: string): string {
  if (kind === 'missing') return uiText.chat.notReadyMissing;
  if (kind === 'error') return uiText.chat.notReadyFailed;
  if (kind === 'exited') return uiText.chat.notReadyExited;
  return uiText.chat.notReadyHint;
}

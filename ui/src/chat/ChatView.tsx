// The chat screen: banners, turns or empty states in a scrolling column, and the dock with the stage
// line, the composer and the help line.
import { memo } from '../frame/Memo';
import { useEffect, useId, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import type { Tool, VerifyResult } from '../bridge/Types';
import { canAsk, type Turn } from '../store/State';
import { useActions, useStore } from '../store/Store';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';
import { HeroOrb, Stars, StatusGlyph, type GlyphState } from '../theme/Marks';
import { CodeBlock } from './CodeBlock';
import { AnswerGuard } from './AnswerGuard';
import { AnswerReader, type AnswerPart } from './Markdown';
import { AnswerProse } from './ProseView';
import { codeVerdict } from './Verdict';

export const followThreshold = 80;
export const composerMaxHeight = 200;
// How long after a composition ends an Enter, with no key released since, still belongs to it.
export const imeEnterWindowMs = 500;

const stageGlyph: Record<string, GlyphState> = { load: 'wait', search: 'search', write: 'answer', verify: 'verify' };

export function ChatView() {
  const { state } = useStore();
  const { engine, turns, liveId } = state;
  const scrollRef = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const seen = useRef({ count: turns.length, text: '', liveId });

  const last = turns[turns.length - 1];
  // After layout and before paint: keep following the bottom, then re-arm on a new or cleared turn list.
  useLayoutEffect(() => {
    const prev = seen.current;
    const lastText = last?.text ?? '';
    const changed = prev.count !== turns.length || prev.text !== lastText || prev.liveId !== liveId;
    const el = scrollRef.current;
    if (changed && turns.length > 0 && follow.current && el) el.scrollTop = el.scrollHeight;
    if (prev.count !== turns.length) follow.current = true;
    seen.current = { count: turns.length, text: lastText, liveId };
  });

  const onScroll = () => {
    const el = scrollRef.current;
    if (el) follow.current = el.scrollHeight - el.scrollTop - el.clientHeight < followThreshold;
  };

  const missing = engine.kind === 'missing';
  const live = turns.find((t) => t.id === liveId);
  let status: { glyph: GlyphState; name: string; text: string } | null = null;
  if (live?.stage) {
    const s = live.stage.stage;
    status = { glyph: stageGlyph[s] ?? 'wait', name: uiText.stageName[s] ?? s, text: live.stage.text };
  } else if (engine.kind === 'starting') {
    status = { glyph: 'wait', name: uiText.chat.loadingName, text: uiText.chat.loadingModel };
  }

  return (
    <div class="chat">
      <div class="chat-scroll" ref={scrollRef} onScroll={onScroll}>
        {turns.length === 0 && !missing && <Stars dim />}
        <div class="column">
          {engine.kind === 'error' && <EngineBanner title={uiText.chat.engineFailed} message={engine.message} />}
          {engine.kind === 'exited' && <EngineBanner title={uiText.chat.coreExitedTitle} message={uiText.chat.coreExited} />}
          {missing && turns.length > 0 && <MissingBanner />}
          {turns.length === 0 ? (
            missing ? (
              <MissingModel />
            ) : (
              <EmptyChat />
            )
          ) : (
            <div class="turns">
              <h1 class="sr-only">{uiText.chat.heading}</h1>
              {turns.map((t) => (
                <TurnView key={t.id} turn={t} live={t.id === liveId} />
              ))}
            </div>
          )}
        </div>
      </div>
      <div class="dock">
        {status && <StatusBar glyph={status.glyph} name={status.name} text={status.text} />}
        <Composer />
        <HelpLine />
      </div>
    </div>
  );
}

function HelpLine() {
  return (
    <p class="dock-help" id="dock-help">
      <span>{uiText.chat.help}</span>
      <span>{uiText.privacy}</span>
    </p>
  );
}

export function StatusBar(props: { glyph: GlyphState; name: string; text: string }) {
  return (
    <div class={`statusbar${props.glyph === 'verify' ? ' statusbar-verify' : ''}`}>
      <StatusGlyph
        key={props.glyph}
        state={props.glyph}
        size={24}
        animated
        label={`${uiText.brand.spoken} 상태, ${props.name}`}
      />
      <p class="statusbar-text" role="status" aria-live="polite" aria-atomic="true">
        <strong class="statusbar-name">{props.name}</strong> <span class="statusbar-stage">{props.text}</span>
      </p>
    </div>
  );
}

export function Composer() {
  const { state, actions } = useStore();
  const input = useRef<HTMLTextAreaElement>(null);
  const composingEnded = useRef<number | null>(null); // when a composition ended, until a key is released
  const live = state.liveId !== null;
  const ready = canAsk(state.engine);
  const canSend = ready && !live && state.draft.trim() !== '';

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
      if (canSend) void actions.send();
    } else if (e.key === 'Escape' && live) {
      e.preventDefault();
      void actions.stop();
    }
  };

  return (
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
          title={uiText.chat.stop}
          onClick={() => void actions.stop()}
        >
          <Icon name="stop" />
        </button>
      ) : (
        <button
          type="button"
          class="composer-btn composer-send"
          aria-label={uiText.chat.send}
          title={ready ? uiText.chat.send : uiText.chat.notReadyHint}
          aria-disabled={!canSend}
          onClick={() => canSend && void actions.send()}
        >
          <Icon name="send" />
        </button>
      )}
    </div>
  );
}

export function EngineBanner(props: { title: string; message?: string }) {
  const { actions } = useStore();
  return (
    <div class="banner banner-alert" role="alert">
      <Icon name="warning" />
      <div class="banner-body">
        <p class="banner-title">{props.title}</p>
        {props.message && <p class="banner-text">{props.message}</p>}
        <div class="row">
          <button type="button" class="btn btn-secondary btn-small" onClick={() => void actions.startEngine()}>
            {uiText.chat.engineRetry}
          </button>
          <button type="button" class="btn btn-text btn-small" onClick={() => actions.openSettings('engine')}>
            {uiText.chat.openSettings}
          </button>
        </div>
      </div>
    </div>
  );
}

export function MissingBanner() {
  const { actions } = useStore();
  return (
    <div class="banner" role="status">
      <Icon name="info" />
      <div class="banner-body">
        <p class="banner-title">{uiText.chat.missingTitle}</p>
        <p class="banner-text">{uiText.chat.missingBody}</p>
        <div class="row">
          <button type="button" class="btn btn-secondary btn-small" onClick={() => actions.openSettings('models')}>
            {uiText.chat.missingAction}
          </button>
        </div>
      </div>
    </div>
  );
}

export function MissingModel() {
  const { actions } = useStore();
  return (
    <div class="empty">
      <HeroOrb size={88} state="wait" />
      <h1 class="empty-title">{uiText.chat.missingTitle}</h1>
      <p class="empty-text">{uiText.chat.missingBody}</p>
      <button type="button" class="btn btn-primary" onClick={() => actions.openSettings('models')}>
        {uiText.chat.missingAction}
      </button>
    </div>
  );
}

export function EmptyChat() {
  const { state, actions } = useStore();
  const noKnowledge = state.engine.kind === 'ready' && state.info !== null && !state.info.knowledgeDir;
  const fill = (text: string) => {
    actions.setDraft(text);
    document.querySelector<HTMLTextAreaElement>('.composer-input')?.focus({ preventScroll: true });
  };
  return (
    <div class="empty">
      <HeroOrb size={88} state="idle" />
      <h1 class="empty-title">{uiText.chat.emptyTitle}</h1>
      <p class="empty-text">{uiText.chat.emptyBody}</p>
      <ul class="examples" aria-label={uiText.chat.examplesLabel}>
        {uiText.chat.examples.map((q) => (
          <li key={q}>
            <button type="button" class="example" title={uiText.chat.exampleHint} onClick={() => fill(q)}>
              {q}
            </button>
          </li>
        ))}
      </ul>
      {noKnowledge && (
        <div class="banner" role="status">
          <Icon name="info" />
          <div class="banner-body">
            <p class="banner-title">{uiText.chat.noKnowledgeTitle}</p>
            <p class="banner-text">{uiText.chat.noKnowledgeBody}</p>
            <div class="row">
              <button type="button" class="btn btn-secondary btn-small" onClick={() => actions.openSettings('knowledge')}>
                {uiText.chat.noKnowledgeAction}
              </button>
            </div>
          </div>
        </div>
      )}
      <section class="empty-tools">
        <h2 class="group-title">{uiText.settings.toolsTitle}</h2>
        <ToolsList tools={state.tools} />
      </section>
    </div>
  );
}

export function ToolsList(props: { tools: Tool[] | null; full?: boolean }) {
  if (props.tools === null) return <p class="help">{uiText.settings.toolsLoading}</p>;
  return (
    <ul class="tools">
      {props.tools.map((t) => {
        const available = Boolean(t.path || t.version);
        return (
          <li key={t.name} class="tool">
            <code class="tool-name">{t.name}</code>
            {props.full && <span class="tool-title">{t.title}</span>}
            <span class={`tool-state${available ? ' is-available' : ''}`}>
              <Icon name={available ? 'dot' : 'circle'} />
              {available
                ? t.version || uiText.settings.toolAvailable
                : props.full
                  ? uiText.settings.toolsNone
                  : uiText.settings.toolMissing}
            </span>
          </li>
        );
      })}
    </ul>
  );
}

// Drawn again only when its turn changes: while one answer streams, the turns above it stay as they are.
export const TurnView = memo(function TurnView(props: { turn: Turn; live: boolean }) {
  const { actions } = useActions();
  const t = props.turn;
  const headId = useId();
  const reader = useRef<AnswerReader | null>(null);
  reader.current ??= new AnswerReader();
  const parts = reader.current.read(t.text, t.appended);
  const { finished, verify, checks, stopped } = t;
  // Only these fields of the turn decide a block's verdict, and they do not change while tokens arrive.
  const verdict = useMemo(
    () => (code: string) => codeVerdict({ ...t, finished, verify, checks, stopped }, code),
    [finished, verify, checks, stopped],
  );
  return (
    <section class="turn" aria-label={t.question}>
      <QuestionRow question={t.question} />
      {t.crisis && <CrisisNotice />}
      <article class="answer" aria-labelledby={headId} aria-busy={props.live}>
        <AnswerMeta id={headId} seconds={t.finished && !t.stopped && t.failure === undefined ? t.seconds : undefined} />
        {props.live && t.text === '' && (
          <div class="skeleton" aria-hidden="true">
            <span />
            <span />
            <span />
          </div>
        )}
        {parts.length > 0 && (
          <AnswerGuard text={t.text}>
            <div class="answer-body">
              {partGroups(parts).map((group, g) => (
                <PartGroup key={g} first={g * partsPerGroup} parts={group} verdict={verdict} finished={t.finished} />
              ))}
            </div>
          </AnswerGuard>
        )}
        {t.failure !== undefined && (
          <div class="answer-failure">
            <Icon name="warning" />
            <span>{t.failure}</span>
            <RetryButton question={t.question} />
            {t.engineStopped && <EngineRestartButton />}
          </div>
        )}
        {t.stopped && t.failure === undefined && <p class="answer-stopped">{uiText.chat.stopped}</p>}
        {t.finished && (t.sources.length > 0 || t.verify) && <ProofButton turn={t} onOpen={() => actions.showInspector(t.id)} />}
        {t.finished && <SourcesList turn={t} />}
      </article>
    </section>
  );
});

// An answer's blocks are drawn in groups of this many, each group a box of its own: a token then
// lays out the last group and the list of groups, not every block of a long answer.
export const partsPerGroup = 32;

function partGroups(parts: AnswerPart[]): AnswerPart[][] {
  const groups: AnswerPart[][] = [];
  for (let i = 0; i < parts.length; i += partsPerGroup) groups.push(parts.slice(i, i + partsPerGroup));
  return groups;
}

interface PartGroupProps {
  first: number;
  parts: AnswerPart[];
  verdict(code: string): VerifyResult | undefined;
  finished: boolean;
}

const samePartGroup = (a: PartGroupProps, b: PartGroupProps) =>
  a.first === b.first &&
  a.verdict === b.verdict &&
  a.finished === b.finished &&
  a.parts.length === b.parts.length &&
  a.parts.every((part, i) => part === b.parts[i]);

const PartGroup = memo(function PartGroup(props: PartGroupProps) {
  return (
    <div class="answer-group">
      {props.parts.map((b, j) => {
        const i = props.first + j;
        return b.kind === 'prose' ? (
          <AnswerProse key={`p${i}`} chunks={b.chunks} />
        ) : (
          <CodeBlock key={`c${i}`} language={b.language} code={b.text} verify={props.verdict(b.text)} failedNote={props.finished} />
        );
      })}
    </div>
  );
}, samePartGroup);

function RetryButton(props: { question: string }) {
  const { state, actions } = useStore();
  const canSend = canAsk(state.engine) && state.liveId === null;
  return (
    <button type="button" class="btn btn-text btn-small" onClick={() => canSend && void actions.send(props.question)}>
      {uiText.chat.retryAsk}
    </button>
  );
}

// Beside a failure that left no llama-server running, while it is still down; the Core would also
// start it again itself before the next answer.
function EngineRestartButton() {
  const { state, actions } = useStore();
  if (state.engine.kind !== 'stopped') return null;
  return (
    <button type="button" class="btn btn-text btn-small" disabled={state.liveId !== null} onClick={() => void actions.startEngine()}>
      {uiText.settings.engineRestart}
    </button>
  );
}

export function QuestionRow(props: { question: string }) {
  return (
    <div class="question-row">
      <p class="question" aria-label={`${uiText.chat.question}: ${props.question}`}>
        {props.question}
      </p>
    </div>
  );
}

export function CrisisNotice() {
  return (
    <div class="notice" role="note">
      <Icon name="info" />
      <p aria-hidden="true">{uiText.chat.crisis}</p>
      <span class="sr-only">{uiText.chat.crisisSpoken}</span>
    </div>
  );
}

export function AnswerMeta(props: { id: string; seconds?: number }) {
  return (
    <div class="meta" id={props.id}>
      <StatusGlyph state="idle" size={20} />
      <span class="ai-badge">{uiText.chat.aiLabel}</span>
      <span class="meta-name" role="img" aria-label={uiText.brand.spoken}>
        {uiText.brand.name}
      </span>
      {props.seconds !== undefined && <span class="meta-time">{uiText.chat.seconds(props.seconds)}</span>}
    </div>
  );
}

export function proofSummary(turn: Turn): string {
  const parts: string[] = [];
  if (turn.sources.length > 0) parts.push(uiText.chat.sourcesCount(turn.sources.length));
  if (turn.verify) parts.push(turn.verify.receipt);
  parts.push(uiText.chat.madeHere);
  return parts.join(' · ');
}

export function ProofButton(props: { turn: Turn; onOpen(): void }) {
  const summary = proofSummary(props.turn);
  return (
    <button type="button" class="proof" aria-label={uiText.chat.proofLabel(summary)} onClick={props.onOpen}>
      <span>{summary}</span>
      <Icon name="chevronRight" />
    </button>
  );
}

export function SourcesList(props: { turn: Turn }) {
  const sources = props.turn.sources;
  if (sources.length === 0) return null;
  return (
    <details class="sources">
      <summary>{uiText.chat.sourcesToggle(sources.length)}</summary>
      <ul>
        {sources.map((s, i) => (
          <li key={i}>
            <span class="sources-title">{s.title}</span>
            {s.detail && <span class="sources-detail">{s.detail}</span>}
          </li>
        ))}
      </ul>
    </details>
  );
}

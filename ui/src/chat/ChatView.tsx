// The chat screen: banners, turns or empty states in a scrolling column, and the dock with the stage
// line, the composer and the help line.
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Tool } from '../bridge/Types';
import { useStore } from '../store/Store';
import { Lines } from '../text/Lines';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';
import { HeroOrb, Stars, StatusGlyph, type GlyphState } from '../theme/Marks';
import { Composer } from './Composer';
import { TurnView } from './TurnView';

export const followThreshold = 80;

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
          {engine.kind === 'exited' && (
            <EngineBanner title={uiText.chat.coreExitedTitle} message={uiText.chat.coreExited} />
          )}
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

export function EngineBanner(props: { title: string; message?: string }) {
  const { actions } = useStore();
  return (
    <div class="banner banner-alert" role="alert">
      <Icon name="warning" />
      <div class="banner-body">
        <p class="banner-title">{props.title}</p>
        {props.message && (
          <p class="banner-text">
            <Lines text={props.message} />
          </p>
        )}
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
            <button
              type="button"
              class="example"
              data-tip={uiText.chat.exampleHint}
              aria-describedby="example-hint"
              onClick={() => fill(q)}
            >
              {q}
            </button>
          </li>
        ))}
      </ul>
      <p id="example-hint" hidden>
        {uiText.chat.exampleHint}
      </p>
      {noKnowledge && (
        <div class="banner" role="status">
          <Icon name="info" />
          <div class="banner-body">
            <p class="banner-title">{uiText.chat.noKnowledgeTitle}</p>
            <p class="banner-text">{uiText.chat.noKnowledgeBody}</p>
            <div class="row">
              <button
                type="button"
                class="btn btn-secondary btn-small"
                onClick={() => actions.openSettings('knowledge')}
              >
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
              {available ? t.version || uiText.settings.toolAvailable : uiText.settings.toolMissing}
            </span>
          </li>
        );
      })}
    </ul>
  );
}

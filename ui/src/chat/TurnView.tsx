// One question and its answer: the question row, the answer's blocks in groups, its failure or stop
// line, the proof button and the sources.
import { memo } from '../theme/Memo';
import { useId, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import type { VerifyResult } from '../bridge/Types';
import { canAsk, type Turn } from '../store/State';
import { useActions, useStore } from '../store/Store';
import { Lines } from '../text/Lines';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';
import { StatusGlyph } from '../theme/Marks';
import { CodeBlock } from './CodeBlock';
import { AnswerGuard } from './AnswerGuard';
import { AnswerReader, type AnswerPart } from './Markdown';
import { AnswerProse } from './ProseView';
import { settleGroup, unsettleGroup } from './SettledGroups';
import { codeVerdict } from './Verdict';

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
              {partGroups(parts).map((group, g, groups) => (
                <PartGroup
                  key={g}
                  first={g * partsPerGroup}
                  parts={group}
                  verdict={verdict}
                  finished={t.finished}
                  settled={g < groups.length - 1}
                />
              ))}
            </div>
          </AnswerGuard>
        )}
        {t.cut && <p class="answer-cut">{uiText.chat.answerCut}</p>}
        {t.failure !== undefined && (
          <div class="answer-failure">
            <Icon name="warning" />
            <span>
              <Lines text={t.failure} />
            </span>
            <RetryButton question={t.question} />
            {t.engineStopped && <EngineRestartButton />}
          </div>
        )}
        {t.stopped && t.failure === undefined && <p class="answer-stopped">{uiText.chat.stopped}</p>}
        {t.finished && (t.sources.length > 0 || t.verify || t.cut) && (
          <ProofButton turn={t} onOpen={() => actions.showInspector(t.id)} />
        )}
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
  // Not the answer's last group: its blocks no longer change while the answer streams.
  settled: boolean;
}

const samePartGroup = (a: PartGroupProps, b: PartGroupProps) =>
  a.first === b.first &&
  a.verdict === b.verdict &&
  a.finished === b.finished &&
  a.settled === b.settled &&
  a.parts.length === b.parts.length &&
  a.parts.every((part, i) => part === b.parts[i]);

const PartGroup = memo(function PartGroup(props: PartGroupProps) {
  const ref = useRef<HTMLDivElement>(null);
  // After every drawing of the group: what it measured before may no longer hold.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    unsettleGroup(el);
    if (props.settled) settleGroup(el);
  });
  return (
    <div class="answer-group" ref={ref}>
      {props.parts.map((b, j) => {
        const i = props.first + j;
        return b.kind === 'prose' ? (
          <AnswerProse key={`p${i}`} chunks={b.chunks} />
        ) : (
          <CodeBlock
            key={`c${i}`}
            language={b.language}
            code={b.text}
            verify={props.verdict(b.text)}
            failedNote={props.finished}
          />
        );
      })}
    </div>
  );
}, samePartGroup);

// Beside a failure that left no llama-server running, while it is still down; the Core would also
// start it again itself before the next answer.
function EngineRestartButton() {
  const { state, actions } = useStore();
  if (state.engine.kind !== 'stopped') return null;
  return (
    <button
      type="button"
      class="btn btn-text btn-small"
      disabled={state.liveId !== null}
      onClick={() => void actions.startEngine()}
    >
      {uiText.settings.engineRestart}
    </button>
  );
}

function RetryButton(props: { question: string }) {
  const { state, actions } = useStore();
  const canSend = canAsk(state.engine) && state.liveId === null;
  return (
    <button type="button" class="btn btn-text btn-small" onClick={() => canSend && void actions.send(props.question)}>
      {uiText.chat.retryAsk}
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
  if (turn.cut) parts.push(uiText.chat.cutReceipt);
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

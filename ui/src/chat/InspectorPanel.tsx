// The verification record of one turn: question, verdict note, step timeline with diffs, sources;
// drawn as a side panel or as a modal sheet.
import type { ComponentChildren } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';
import type { DiffLine, Step } from '../bridge/Types';
import type { Turn } from '../store/State';
import { useStore } from '../store/Store';
import { uiText } from '../text/UiText';
import { keepTabInside, useReturnFocus } from '../theme/Focus';
import { Icon } from '../theme/Icons';
import { changedRows, type Changed } from './DiffMarks';

// The record's header: what the tools really checked.
export function inspectorNote(turn: Turn): string | undefined {
  const v = turn.verify;
  if (!v) return undefined;
  switch (v.level) {
    case 'passed':
    case 'fixedAndPassed':
    case 'warning':
    case 'failed': {
      const blocks = turn.checks.filter((c) => c.result.level === 'notVerified').length;
      return blocks > 0 || v.unchecked
        ? uiText.inspector.checkedSome(blocks, v.unchecked ?? '')
        : uiText.inspector.checked;
    }
    case 'notVerified':
      return uiText.inspector.notVerified(v.message ?? '');
    case 'stopped':
      return uiText.inspector.stopped;
    default:
      return undefined;
  }
}

export function shownTurn(turns: readonly Turn[], inspectedId: string | null): Turn | undefined {
  return turns.find((t) => t.id === inspectedId) ?? turns[turns.length - 1];
}

const diffPrefix: Record<string, string> = { added: '+ ', removed: '\u2212 ', same: '  ', gap: '' };

// A row's text with its changed part marked (rows of a − / + pair), each run of non-space characters in a box of
// its own: a row wraps between tokens, never inside one such as "--bucket" (after its hyphens), unless the token is
// wider than the row. A tool's output in the record is drawn the same way.
function RowText(props: { text: string; changed: Changed | null }) {
  const { text, changed } = props;
  if (text === '') return <> </>;
  const runs: [string, boolean][] =
    !changed || changed.end <= changed.start
      ? [[text, false]]
      : [
          [text.slice(0, changed.start), false],
          [text.slice(changed.start, changed.end), true],
          [text.slice(changed.end), false],
        ];
  const out: ComponentChildren[] = [];
  let token: ComponentChildren[] = [];
  const piece = (s: string, marked: boolean) =>
    marked ? (
      <mark key={out.length + token.length} class="diff-change">
        {s}
      </mark>
    ) : (
      s
    );
  const endToken = () => {
    if (token.length > 0)
      out.push(
        <span key={out.length} class="keep-token">
          {token}
        </span>,
      );
    token = [];
  };
  for (const [part, marked] of runs) {
    for (const s of part.split(/(\s+)/)) {
      if (s === '') continue;
      if (/^\s/.test(s)) {
        endToken();
        out.push(piece(s, marked));
      } else token.push(piece(s, marked));
    }
  }
  endToken();
  return <>{out}</>;
}

export function DiffView(props: { lines: DiffLine[] }) {
  const changed = changedRows(props.lines);
  return (
    <div class="diff" role="group" aria-label="고친 부분">
      {props.lines.map((l, i) => {
        const spoken =
          l.kind === 'added'
            ? `${uiText.inspector.added}: ${l.text}`
            : l.kind === 'removed'
              ? `${uiText.inspector.removed}: ${l.text}`
              : l.kind === 'gap'
                ? uiText.inspector.gap
                : l.text;
        return (
          <div key={i} class={`diff-line diff-${l.kind}`}>
            <span aria-hidden="true">
              <span class="diff-sign">{diffPrefix[l.kind] ?? ''}</span>
              <RowText text={l.text} changed={changed[i]} />
            </span>
            <span class="sr-only">{spoken}</span>
          </div>
        );
      })}
    </div>
  );
}

export function Timeline(props: { steps: Step[] }) {
  return (
    <ol class="timeline">
      {props.steps.map((s) => (
        <li key={s.id} class={`step step-${s.kind}`}>
          <span class="step-dot" aria-hidden="true" />
          <div class="step-body">
            <p class="step-title">
              <span class="sr-only">{`${uiText.inspector.kind[s.kind] ?? s.kind}: `}</span>
              {s.title}
            </p>
            {s.detail && (
              <pre class="step-detail">
                <RowText text={s.detail} changed={null} />
              </pre>
            )}
            {s.diff && s.diff.length > 0 && <DiffView lines={s.diff} />}
          </div>
        </li>
      ))}
    </ol>
  );
}

export function InspectorPanel(props: { sheet: boolean }) {
  const { state, actions } = useStore();
  const ref = useRef<HTMLElement>(null);
  const titleId = useId();
  const turn = shownTurn(state.turns, state.inspectedId);

  useReturnFocus(ref);
  useEffect(() => {
    ref.current?.focus({ preventScroll: true });
  }, [props.sheet]);

  const note = turn ? inspectorNote(turn) : undefined;
  const cut = turn?.cut === true;
  const empty = !turn || (turn.steps.length === 0 && turn.sources.length === 0 && !note && !cut);
  const modal = props.sheet
    ? { role: 'dialog' as const, 'aria-modal': true, onKeyDown: (e: KeyboardEvent) => keepTabInside(e, ref.current) }
    : {};
  const Tag = props.sheet ? 'div' : 'aside';
  return (
    <Tag
      ref={ref as never}
      class={`inspector${props.sheet ? ' is-sheet' : ''}`}
      tabIndex={-1}
      aria-labelledby={titleId}
      {...modal}
    >
      <div class="inspector-head">
        <h2 class="inspector-title" id={titleId}>
          {uiText.inspector.title}
        </h2>
        <button
          type="button"
          class="icon-btn"
          aria-label={uiText.inspector.close}
          data-tip={uiText.inspector.close}
          onClick={() => actions.closeInspector()}
        >
          <Icon name="close" />
        </button>
      </div>
      {turn && (
        <p class="inspector-question">
          <span class="sr-only">{`${uiText.inspector.question}: `}</span>
          {turn.question}
        </p>
      )}
      {note && <p class="inspector-note">{note}</p>}
      {cut && <p class="inspector-note">{uiText.chat.answerCut}</p>}
      {turn && turn.steps.length > 0 && (
        <section class="inspector-section">
          <h3 class="group-title">{uiText.inspector.timeline}</h3>
          <Timeline steps={turn.steps} />
        </section>
      )}
      {turn && turn.sources.length > 0 && (
        <section class="inspector-section">
          <h3 class="group-title">{uiText.inspector.sources}</h3>
          <ul class="source-cards">
            {turn.sources.map((s, i) => (
              <li key={i} class="source-card">
                <span class="source-title">{s.title}</span>
                {s.detail && <span class="source-detail">{s.detail}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {empty && <p class="muted">{uiText.inspector.empty}</p>}
    </Tag>
  );
}

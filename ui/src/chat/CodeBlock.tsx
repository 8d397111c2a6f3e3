// One fenced code block: head with language, badge and copy, numbered tinted lines, folding,
// overflow shade, failure note, and the copy guard that asks before unverified code is copied.
import { Fragment } from 'preact';
import { memo } from '../theme/Memo';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { VerifyResult } from '../bridge/Types';
import { useActions } from '../store/Store';
import { uiText } from '../text/UiText';
import { Icon, type IconName } from '../theme/Icons';
import { copyText, tintLine } from './Verdict';

export const foldLines = 20;
export const copiedMs = 2000;
export const failNoteLines = 12;

const badgeIcon: Record<string, IconName> = {
  passed: 'passed',
  fixedAndPassed: 'passed',
  warning: 'fork',
  failed: 'warning',
  notVerified: 'circle',
  stopped: 'paused',
};

export function VerifyBadge(props: { result: VerifyResult }) {
  const r = props.result;
  return (
    <span class={`badge badge-${r.level}`} role="img" aria-label={uiText.badge.spoken(r)}>
      <Icon name={badgeIcon[r.level] ?? 'circle'} />
      <span aria-hidden="true">{r.label}</span>
    </span>
  );
}

export function CopyGuardDialog(props: { verify?: VerifyResult; onCopy(dontAsk: boolean): void; onClose(): void }) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const [dontAsk, setDontAsk] = useState(false);
  const id = useId();
  useEffect(() => {
    const dialog = ref.current!;
    if (!dialog.open) dialog.showModal?.();
    cancelRef.current?.focus();
    return () => {
      if (dialog.open) dialog.close?.();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      class="dialog"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-text`}
      onCancel={(e) => {
        e.preventDefault();
        props.onClose();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          props.onClose();
        }
      }}
      onClick={(e) => {
        if (e.target === ref.current) props.onClose();
      }}
    >
      <div class="dialog-body">
        <h2 class="dialog-title" id={`${id}-title`}>
          {uiText.code.guardTitle}
        </h2>
        <p class="dialog-text" id={`${id}-text`}>
          {uiText.code.guardDetail(props.verify)}
        </p>
        <label class="check">
          <input type="checkbox" checked={dontAsk} onChange={(e) => setDontAsk(e.currentTarget.checked)} />
          {uiText.code.guardDontAsk}
        </label>
        <div class="dialog-actions">
          <button ref={cancelRef} type="button" class="btn btn-secondary" onClick={() => props.onClose()}>
            {uiText.code.guardCancel}
          </button>
          <button type="button" class="btn btn-primary" onClick={() => props.onCopy(dontAsk)}>
            {uiText.code.guardAnyway}
          </button>
        </div>
      </div>
    </dialog>
  );
}

export const CodeBlock = memo(function CodeBlock(props: {
  language: string;
  code: string;
  verify?: VerifyResult;
  failedNote: boolean;
}) {
  const { actions, current } = useActions();
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState(false);
  const [asking, setAsking] = useState(false);
  const [overflowing, setOverflowing] = useState(false);
  const [scrollable, setScrollable] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const copyRef = useRef<HTMLButtonElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);

  const lines = props.code.split('\n');
  const folded = lines.length > foldLines && !expanded;
  const shown = folded ? lines.slice(0, foldLines) : lines;
  const label = props.language || uiText.code.fallbackLang;
  const copyLabel = uiText.code.copyLabel(props.language);

  const measure = () => {
    const el = scrollRef.current;
    if (!el) return;
    setOverflowing(el.scrollWidth - el.clientWidth - el.scrollLeft > 1);
    setScrollable(el.scrollWidth - el.clientWidth > 1);
  };
  useLayoutEffect(measure, [props.code, expanded]);
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    await copyText(props.code);
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), copiedMs);
  };
  const press = () => {
    const needs = !props.verify || props.verify.needsCopyConfirmation;
    if (needs && current().settings?.copyGuardOff !== true) setAsking(true);
    else void copy();
  };
  const closeGuard = () => {
    setAsking(false);
    copyRef.current?.focus();
  };

  const failed = props.failedNote && props.verify?.level === 'failed';
  return (
    <div class="code">
      <div class="code-head">
        <span class="code-lang">{label}</span>
        {props.verify && <VerifyBadge result={props.verify} />}
        <span class="code-spacer" />
        <span class="code-copied" role="status">
          {copied ? uiText.code.copied : ''}
        </span>
        <button
          ref={copyRef}
          type="button"
          class="code-copy"
          data-tip={copyLabel}
          aria-label={copied ? uiText.code.copied : copyLabel}
          onClick={press}
        >
          <Icon name={copied ? 'check' : 'copy'} />
        </button>
      </div>
      <div class={`code-scroll-wrap${overflowing ? ' has-overflow' : ''}${scrollable ? ' can-scroll' : ''}`}>
        <div
          ref={scrollRef}
          class="code-scroll"
          tabIndex={0}
          role="region"
          aria-label={props.language ? `${props.language} 코드` : uiText.code.fallbackLang}
          onScroll={measure}
        >
          <div class="code-grid">
            <div class="code-nums" aria-hidden="true">
              {shown.map((_, i) => (
                <div key={i}>{i + 1}</div>
              ))}
            </div>
            <pre class="code-pre">
              {shown.map((line, i) => (
                <Fragment key={i}>
                  {i > 0 && '\n'}
                  {tintLine(line, props.language).map((p, j) =>
                    p.kind === 'plain' ? (
                      p.text
                    ) : (
                      <span key={j} class={p.kind === 'string' ? 'tok-string' : 'tok-comment'}>
                        {p.text}
                      </span>
                    ),
                  )}
                </Fragment>
              ))}
            </pre>
          </div>
        </div>
      </div>
      {lines.length > foldLines && (
        <button type="button" class="code-fold" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
          {expanded ? uiText.code.fold : uiText.code.showAll(lines.length)}
        </button>
      )}
      {failed && (
        <div class="fail-note">
          <p class="fail-note-title">
            <Icon name="warning" />
            {uiText.chat.failNote}
          </p>
          {props.verify?.message && (
            <pre class="fail-note-text">{props.verify.message.split('\n').slice(0, failNoteLines).join('\n')}</pre>
          )}
        </div>
      )}
      {asking && (
        <CopyGuardDialog
          verify={props.verify}
          onClose={closeGuard}
          onCopy={(dontAsk) => {
            setAsking(false);
            if (dontAsk) void actions.updateSettings({ copyGuardOff: true });
            void copy().then(() => copyRef.current?.focus());
          }}
        />
      )}
    </div>
  );
});

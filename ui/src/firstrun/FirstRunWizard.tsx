// The first-run wizard: brand screen, the PC check with the tier choice, and the model downloads.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { SystemSpec } from '../bridge/Types';
import { bytesStillNeeded, DownloadFooter, idsToFetch, ModelList, sizeText } from '../models/ModelViews';
import { useActions, useStore } from '../store/Store';
import { errorText, formatGB, formatSize } from '../text/Format';
import { KeepUnits } from '../text/KeepUnits';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';
import { HeroOrb, OrbMark, Stars } from '../theme/Marks';

type Stage = 'brand' | 'check' | 'models';

export const tierOptions = [
  { id: 'default', label: uiText.firstRun.tierDefault },
  { id: 'light', label: uiText.firstRun.tierLight },
] as const;

export function FirstRunWizard() {
  const { state, actions } = useStore();
  const { current } = useActions();
  const [stage, setStage] = useState<Stage>('brand');
  const [tier, setTierState] = useState<string | null>(null);

  // The choice shows as stored: a tier that could not be saved gives way to the stored one.
  const setTier = (id: string) => {
    setTierState(id);
    void actions.updateSettings({ tier: id }).then((stored) => {
      if (!stored) setTierState(current().settings?.tier || null);
    });
  };
  const finish = () => {
    void actions.updateSettings({ tier: tier ?? (state.settings?.tier || 'light'), firstRunDone: true });
  };

  if (stage === 'brand') return <BrandMoment onContinue={() => setStage('check')} />;
  if (stage === 'check')
    return <PcCheckStep tier={tier} setTier={setTier} onNext={() => setStage('models')} onLater={finish} />;
  return <ModelsStep tier={tier ?? 'light'} onBack={() => setStage('check')} onStart={finish} onLater={finish} />;
}

export function BrandMoment(props: { onContinue(): void }) {
  const start = useRef<HTMLButtonElement>(null);
  useEffect(() => start.current?.focus(), []);
  return (
    <div class="brand-moment" data-theme="night" onClick={props.onContinue}>
      <Stars />
      <div class="brand-center">
        <HeroOrb size={160} fadeIn />
        <h1 class="brand-slogan">
          {uiText.brand.slogan[0]}
          <br />
          {uiText.brand.slogan[1]}
        </h1>
      </div>
      <div class="brand-foot">
        <p class="brand-tail">
          <span aria-hidden="true">{uiText.brand.tail}</span>
          <span class="sr-only">{uiText.brand.tailSpoken}</span>
        </p>
        <button
          ref={start}
          type="button"
          class="brand-start"
          onClick={(e) => {
            e.stopPropagation();
            props.onContinue();
          }}
        >
          {uiText.firstRun.hint}
        </button>
      </div>
    </div>
  );
}

export function PrepHeader(props: { step: string }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => heading.current?.focus({ preventScroll: true }), [props.step]);
  return (
    <header class="prep-header">
      <OrbMark size={24} />
      <p class="prep-step tabular">{props.step}</p>
      <h1 class="prep-title" ref={heading} tabIndex={-1} aria-label={uiText.firstRun.titleSpoken}>
        {uiText.firstRun.title}
      </h1>
      <p class="prep-lead">{uiText.privacy}</p>
      <SetAsideNote />
    </header>
  );
}

// Start-up could not read settings.json, so the wizard runs again: said, with where the old file is.
function SetAsideNote() {
  const path = useStore().state.info?.settingsSetAside;
  if (!path) return null;
  return (
    <p class="note" role="status">
      <Icon name="info" />
      <span>{uiText.firstRun.setAside(path)}</span>
    </p>
  );
}

export function SpecList(props: { spec: SystemSpec['spec'] }) {
  const s = props.spec;
  return (
    <dl class="spec-list">
      <dt>{uiText.firstRun.os}</dt>
      <dd>{s.os}</dd>
      <dt>{uiText.firstRun.cpu}</dt>
      <dd>{`${s.cpu} · ${uiText.firstRun.cores(s.cores)}`}</dd>
      <dt>{uiText.firstRun.ram}</dt>
      <dd class="tabular">
        <KeepUnits text={formatGB(s.ramBytes)} />
      </dd>
      <dt>{uiText.firstRun.gpu}</dt>
      <dd class="tabular">
        {s.gpus.length === 0
          ? uiText.firstRun.noGpu
          : s.gpus.map((g, i) => (
              <span key={i} class="spec-gpu">
                {g.name}
                {g.memoryBytes > 0 && <KeepUnits text={` · ${formatGB(g.memoryBytes)}`} />}
                {s.unifiedMemory && <span class="muted">{` · ${uiText.firstRun.unified}`}</span>}
              </span>
            ))}
      </dd>
      <dt>{uiText.firstRun.disk}</dt>
      <dd class="tabular">
        <KeepUnits text={formatGB(s.diskFreeBytes)} />
      </dd>
    </dl>
  );
}

export function PcCheckStep(props: {
  tier: string | null;
  setTier(id: string): void;
  onNext(): void;
  onLater(): void;
}) {
  const { state, actions, backend } = useStore();
  const [spec, setSpec] = useState<SystemSpec | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const tierRef = useRef(props.tier);
  tierRef.current = props.tier;

  useEffect(() => {
    let gone = false;
    setSpec(null);
    setError(null);
    void Promise.all([backend.systemSpec(), actions.refreshModels()]).then(
      ([reply]) => {
        if (gone) return;
        setSpec(reply);
        if (!tierRef.current) props.setTier(reply.recommendation.tier || 'light');
      },
      (e) => !gone && setError(errorText(e)),
    );
    return () => {
      gone = true;
    };
  }, [round]);

  const ids = props.tier ? [props.tier, 'embedder', 'knowledge'] : [];
  const need = props.tier ? bytesStillNeeded(state.models, ids) : 0;
  const recommended = spec?.recommendation.tier ?? '';
  const status = (id: string) => state.models?.find((m) => m.id === id);

  return (
    <div class="prep">
      <div class="prep-column">
        <PrepHeader step={uiText.firstRun.step1} />
        <section class="card">
          <h2 class="card-title">{uiText.firstRun.pcTitle}</h2>
          {!spec && !error && (
            <p class="help" role="status">
              {uiText.firstRun.pcChecking}
            </p>
          )}
          {error && (
            <div class="note bad" role="alert">
              <Icon name="warning" />
              <p>{`${uiText.firstRun.pcFailed} ${error}`}</p>
              <button type="button" class="btn btn-secondary btn-small" onClick={() => setRound(round + 1)}>
                {uiText.boot.retry}
              </button>
            </div>
          )}
          {spec && <SpecList spec={spec.spec} />}
        </section>
        {spec && (
          <section class="card">
            <h2 class="card-title" id="tier-title">
              {uiText.firstRun.pickTitle}
            </h2>
            <p class="card-text">
              <KeepUnits text={spec.recommendation.reason} />
            </p>
            <div class="tier-options" role="radiogroup" aria-labelledby="tier-title">
              {tierOptions.map((o) => {
                const m = status(o.id);
                return (
                  <label key={o.id} class={`tier-option${props.tier === o.id ? ' is-selected' : ''}`}>
                    <input
                      type="radio"
                      name="tier"
                      value={o.id}
                      checked={props.tier === o.id}
                      onChange={() => props.setTier(o.id)}
                    />
                    <span class="tier-body">
                      <span class="tier-label">
                        {o.label}
                        {recommended === o.id && <span class="tag">{uiText.firstRun.recommended}</span>}
                      </span>
                      {m && (
                        <span class="tier-detail">
                          <KeepUnits text={`${sizeText(m)} · ${m.detail}`} />
                        </span>
                      )}
                    </span>
                  </label>
                );
              })}
            </div>
            {recommended === '' && (
              <p class="note">
                <Icon name="info" />
                {uiText.firstRun.tooSmall}
              </p>
            )}
            {props.tier && spec.spec.diskFreeBytes < need && (
              <p class="note bad" role="alert">
                <Icon name="warning" />
                {/* The need rounds up and the free space down, so a shortage never reads as two equal figures. */}
                <KeepUnits
                  text={uiText.firstRun.diskShort(
                    formatGB(need, 1, 'up'),
                    formatGB(spec.spec.diskFreeBytes, 1, 'down'),
                  )}
                />
              </p>
            )}
          </section>
        )}
        <div class="prep-actions">
          <button
            type="button"
            class="btn btn-primary prep-primary"
            disabled={!spec || !props.tier}
            onClick={props.onNext}
          >
            {uiText.firstRun.next}
          </button>
          <button type="button" class="btn btn-text" onClick={props.onLater}>
            {uiText.firstRun.later}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ModelsStep(props: { tier: string; onBack(): void; onStart(): void; onLater(): void }) {
  const { state, actions } = useStore();
  const ids = [props.tier, 'embedder', 'knowledge'];
  const allReady =
    state.models !== null && ids.every((id) => state.models!.some((m) => m.id === id && m.state === 'ready'));
  const wasReady = useRef(allReady);
  const downloading = state.downloading !== null;
  // Only what can be fetched is asked for: an item the build has no values for is refused, and it would
  // stop the run before the others.
  const toFetch = idsToFetch(state.models, ids);
  const need = bytesStillNeeded(state.models, toFetch);

  useEffect(() => {
    if (state.models === null) void actions.refreshModels();
  }, []);

  useEffect(() => {
    if (allReady && !wasReady.current) actions.announce(uiText.firstRun.allReady);
    wasReady.current = allReady;
  }, [allReady]);

  return (
    <div class="prep">
      <div class="prep-column">
        <PrepHeader step={uiText.firstRun.step2} />
        <p class="card-text">{uiText.firstRun.modelsLead}</p>
        <ModelList ids={ids} />
        <DownloadFooter />
        {!allReady && !downloading && state.models !== null && toFetch.length === 0 && (
          <p class="note">
            <Icon name="info" />
            {uiText.firstRun.nothingToFetch}
          </p>
        )}
        <div class="prep-actions">
          {allReady ? (
            <button type="button" class="btn btn-primary prep-primary" onClick={props.onStart}>
              {uiText.firstRun.start}
            </button>
          ) : downloading ? (
            <button type="button" class="btn btn-secondary" onClick={() => void actions.cancelDownload()}>
              <Icon name="stop" />
              {uiText.models.stop}
            </button>
          ) : (
            toFetch.length > 0 && (
              <button type="button" class="btn btn-primary prep-primary" onClick={() => void actions.download(toFetch)}>
                <Icon name="download" />
                {uiText.models.download(formatSize(need))}
              </button>
            )
          )}
          <button type="button" class="btn btn-text" disabled={downloading} onClick={props.onBack}>
            {uiText.firstRun.back}
          </button>
          {!allReady && (
            <button type="button" class="btn btn-text" onClick={props.onLater}>
              {uiText.firstRun.later}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

// Model cards shared by the first run and the settings: list, card, download progress, bytes needed.
import type { ModelStatus } from '../bridge/Types';
import { useStore } from '../store/Store';
import { downloadPercent, formatSize, formatSpeed, remainingSeconds } from '../text/Format';
import { KeepUnits } from '../text/KeepUnits';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';

// Bytes still to fetch for these ids; an over-long partial file counts as nothing missing, never less.
export function bytesStillNeeded(models: ModelStatus[] | null, ids: readonly string[]): number {
  if (!models) return 0;
  return models
    .filter((m) => ids.includes(m.id) && m.state !== 'ready')
    .reduce((sum, m) => sum + Math.max(0, m.bytes - m.haveBytes), 0);
}

// A catalog without real values (placeholders) lists 0 bytes. The shell refuses to fetch such an item and says
// why (its card says so too); asking can never change that, so it is never offered.
export function fetchable(m: ModelStatus): boolean {
  return m.bytes > 0;
}

// Those of these ids still missing that may be asked for, in the order given.
export function idsToFetch(models: ModelStatus[] | null, ids: readonly string[]): string[] {
  return ids.filter((id) => models?.some((m) => m.id === id && m.state !== 'ready' && fetchable(m)));
}

export function sizeText(m: ModelStatus): string {
  return m.bytes > 0 ? formatSize(m.bytes) : uiText.models.sizeUnknown;
}

export function ModelList(props: { ids: readonly string[]; itemDownload?: boolean }) {
  const { models } = useStore().state;
  const shown = props.ids.flatMap((id) => models?.filter((m) => m.id === id).slice(0, 1) ?? []);
  return (
    <ul class="model-list">
      {shown.map((m) => (
        <ModelCard key={m.id} model={m} itemDownload={props.itemDownload ?? false} />
      ))}
    </ul>
  );
}

export function ModelCard(props: { model: ModelStatus; itemDownload: boolean }) {
  const { state, actions } = useStore();
  const m = props.model;
  const ready = m.state === 'ready';
  const pick = state.picks[m.id];
  const failed = state.downloads[m.id]?.state === 'error';
  const canFetch = fetchable(m);
  const running = state.downloading !== null;
  // While this model is fetched its progress alone says how far it is.
  const fetching =
    !ready &&
    (state.downloading?.includes(m.id) === true ||
      ['downloading', 'retrying', 'checking'].includes(state.downloads[m.id]?.state ?? ''));
  return (
    <li class="model-card">
      <div class="model-head">
        <span class="model-title">{m.title}</span>
        <span class="model-size tabular">{sizeText(m)}</span>
      </div>
      <p class="model-detail">
        <KeepUnits text={m.detail} />
      </p>
      {!ready && m.bytes === 0 && <p class="help">{uiText.models.noCatalogValues}</p>}
      {!fetching && (
        <p class={`model-state${ready ? ' is-ready' : ''}`}>
          <Icon name={ready ? 'dot' : 'circle'} />
          {ready ? (
            uiText.models.ready
          ) : m.state === 'partial' ? (
            <KeepUnits text={uiText.models.partial(formatSize(m.haveBytes), formatSize(m.bytes))} />
          ) : (
            uiText.models.missing
          )}
        </p>
      )}
      {ready && m.path && (
        <p class="model-path path" data-tip={m.path}>
          {m.path}
        </p>
      )}
      <DownloadProgress model={m} />
      {pick?.busy && (
        <>
          <div class="progress is-indeterminate" aria-hidden="true">
            <div class="progress-fill" />
          </div>
          <p class="help">{uiText.models.checkingFile}</p>
        </>
      )}
      {pick?.error && (
        <p class="inline-error" role="alert">
          <Icon name="warning" />
          {pick.error}
        </p>
      )}
      {pick?.note && !pick.busy && (
        <p class="help" role="status">
          {pick.note}
        </p>
      )}
      {!ready && (
        <div class="row">
          {failed && canFetch && (
            <button
              type="button"
              class="btn btn-secondary btn-small"
              disabled={running}
              onClick={() => void actions.download(state.lastDownload.length ? state.lastDownload : [m.id])}
            >
              <Icon name="restart" />
              {uiText.models.retry}
            </button>
          )}
          {props.itemDownload && !failed && canFetch && (
            <button
              type="button"
              class="btn btn-secondary btn-small"
              disabled={running || pick?.busy === true}
              onClick={() => void actions.download([m.id])}
            >
              <Icon name="download" />
              {uiText.models.downloadOne}
            </button>
          )}
          {m.kind !== 'knowledge' && (
            <button
              type="button"
              class="btn btn-text btn-small"
              disabled={running || pick?.busy === true}
              onClick={() => void actions.useFile(m.id, m.title)}
            >
              <Icon name="file" />
              {uiText.models.useFile}
            </button>
          )}
        </div>
      )}
    </li>
  );
}

export function DownloadProgress(props: { model: ModelStatus }) {
  const { state } = useStore();
  const m = props.model;
  const p = state.downloads[m.id];
  if (!p) {
    if (state.downloading?.includes(m.id) && m.state !== 'ready') return <p class="help">{uiText.models.waiting}</p>;
    return null;
  }
  if (p.state === 'checking') {
    return (
      <div class="download">
        <div class="progress is-indeterminate" role="progressbar" aria-label={uiText.models.verifying}>
          <div class="progress-fill" />
        </div>
        <p class="help">{uiText.models.verifying}</p>
      </div>
    );
  }
  if (p.state === 'downloading') {
    const total = p.total > 0 ? p.total : m.bytes;
    const percent = downloadPercent(p.received, p.total, m.bytes);
    const left = remainingSeconds(p.received, total, p.speed);
    const parts = [uiText.models.receiving(percent), `${formatSize(p.received)} / ${formatSize(total)}`];
    const speed = formatSpeed(p.speed);
    if (speed) parts.push(speed);
    const eta = left === undefined ? '' : uiText.models.eta(left);
    if (eta) parts.push(eta);
    return (
      <div class="download">
        <div
          class="progress"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
          aria-label={uiText.models.progressLabel(m.title)}
        >
          <div class="progress-fill" style={{ width: `${percent}%` }} />
        </div>
        <p class="help tabular download-line">
          <KeepUnits text={parts.join(' · ')} />
        </p>
      </div>
    );
  }
  if (p.state === 'retrying') {
    return (
      <p class="help" role="status">
        <KeepUnits text={p.message || uiText.models.retrying} />
      </p>
    );
  }
  if (p.state === 'error') {
    return (
      <p class="inline-error" role="alert">
        <Icon name="warning" />
        {uiText.models.failedWith(p.message)}
      </p>
    );
  }
  return null;
}

// Under a model list: a download failure that names no item, the resume note and the models folder.
export function DownloadFooter() {
  const { downloadError, info } = useStore().state;
  return (
    <>
      {downloadError && (
        <p class="inline-error" role="alert">
          <Icon name="warning" />
          {uiText.models.failedWith(downloadError)}
        </p>
      )}
      <p class="help">{uiText.firstRun.resume}</p>
      {info && (
        <p class="help">
          {`${uiText.models.where}: `}
          <span class="path">{info.modelsDir}</span>
        </p>
      )}
    </>
  );
}

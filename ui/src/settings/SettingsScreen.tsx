// The settings overlay: models, knowledge folder, engine, verification tools, theme, copy guard, about.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { AppInfo, UpdateInfo } from '../bridge/Types';
import { ToolsList } from '../chat/ChatView';
import { tierOptions } from '../firstrun/FirstRunWizard';
import { LicenseList } from '../licenses/LicenseList';
import { DownloadFooter, ModelList } from '../models/ModelViews';
import { useReturnFocus } from '../theme/Focus';
import { useStore } from '../store/Store';
import { errorText } from '../text/Format';
import { Lines } from '../text/Lines';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';
import { HeroOrb } from '../theme/Marks';

const themeOrder = ['system', 'night', 'dawn'] as const;

// The engine's help line; on Linux a missing llama-server is the user's to install.
export function llamaHelp(info: AppInfo | null | undefined): string {
  if (info?.llamaServer) return uiText.settings.llamaFound;
  if (info?.os !== 'linux') return uiText.settings.llamaMissing;
  return info.installed === false ? uiText.settings.llamaMissingSource : uiText.settings.llamaMissingLinux;
}

export function SettingsSection(props: { id: string; title: string; children: ComponentChildren }) {
  return (
    <section class="settings-section" id={`settings-${props.id}`} aria-labelledby={`settings-${props.id}-title`}>
      <h2 class="settings-section-title" id={`settings-${props.id}-title`}>
        {props.title}
      </h2>
      {props.children}
    </section>
  );
}

export function SettingsScreen() {
  const { state, actions } = useStore();
  const title = useRef<HTMLHeadingElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const { settings, info, engine, models } = state;
  const busy = state.liveId !== null;
  // The last start failed, whether the explicit restart or the Core's own before an answer made it.
  const startFailed = engine.kind === 'error' || engine.restartFailed === true;
  useReturnFocus(panel);

  useEffect(() => {
    const section = state.settingsSection;
    if (section) document.getElementById(`settings-${section}`)?.scrollIntoView({ block: 'start' });
    title.current?.focus({ preventScroll: section !== null });
    void actions.loadTools();
    void actions.refreshModels();
    void actions.refreshInfo();
  }, []);

  if (!settings) return null;

  const chooseTier = async (id: string) => {
    if (id === settings.tier || busy) return;
    if (await actions.updateSettings({ tier: id })) await actions.startEngine();
  };
  const ready = (id: string) => models?.some((m) => m.id === id && m.state === 'ready') ?? false;

  return (
    <div class="settings" ref={panel}>
      <div class="settings-content">
        <button type="button" class="btn btn-text settings-back" onClick={() => actions.closeSettings()}>
          <Icon name="chevronLeft" />
          {uiText.toolbar.back}
        </button>
        <h1 class="settings-title" ref={title} tabIndex={-1}>
          {uiText.settings.title}
        </h1>

        <SettingsSection id="models" title={uiText.settings.modelsTitle}>
          <fieldset class={`radio-group${busy ? ' is-disabled' : ''}`} disabled={busy}>
            <legend class="field-label">{uiText.settings.tierTitle}</legend>
            {tierOptions.map((o) => (
              <label key={o.id} class="radio-row">
                <input
                  type="radio"
                  name="settings-tier"
                  checked={settings.tier === o.id}
                  onChange={() => void chooseTier(o.id)}
                />
                <span>
                  <span class="radio-title">{o.label}</span>
                  <span class="radio-detail">{ready(o.id) ? uiText.models.ready : uiText.models.missing}</span>
                </span>
              </label>
            ))}
          </fieldset>
          <p class="help">{busy ? uiText.settings.tierBusy : uiText.settings.tierHelp}</p>
          <ModelList ids={['default', 'light', 'embedder']} itemDownload />
          {state.downloading && (
            <div class="row">
              <button type="button" class="btn btn-secondary btn-small" onClick={() => void actions.cancelDownload()}>
                <Icon name="stop" />
                {uiText.models.stop}
              </button>
            </div>
          )}
          <DownloadFooter />
        </SettingsSection>

        <SettingsSection id="knowledge" title={uiText.settings.knowledgeTitle}>
          {info?.knowledgeDir ? (
            <p class="path">{info.knowledgeDir}</p>
          ) : (
            <p class="path-missing">{uiText.settings.knowledgeMissing}</p>
          )}
          <p class="help">
            {info?.knowledgeDir ? uiText.settings.knowledgeFound : uiText.settings.knowledgeMissingHelp}
          </p>
          <div class="row">
            <button type="button" class="btn btn-secondary btn-small" onClick={() => void actions.pickKnowledge()}>
              <Icon name="folder" />
              {uiText.settings.knowledgePick}
            </button>
            {settings.knowledgeDir !== '' && (
              <button type="button" class="btn btn-text btn-small" onClick={() => void actions.resetKnowledge()}>
                {uiText.settings.knowledgeReset}
              </button>
            )}
          </div>
          {state.picks.knowledge?.note && (
            <p class="help" role="status">
              {state.picks.knowledge.note}
            </p>
          )}
          {settings.knowledgeDir === '' && <ModelList ids={['knowledge']} itemDownload />}
          <LicenseList summary={uiText.settings.knowledgeSources} only="knowledge" />
        </SettingsSection>

        <SettingsSection id="engine" title={uiText.settings.engineTitle}>
          <dl class="term-list">
            <dt>{uiText.settings.llama}</dt>
            <dd class={info?.llamaServer ? 'path' : ''}>{info?.llamaServer ?? uiText.settings.notFound}</dd>
            <dt>{uiText.settings.core}</dt>
            <dd class={info?.core ? 'path' : ''}>{info?.core ?? uiText.settings.notFound}</dd>
            <dt>{uiText.settings.engineStateLabel}</dt>
            <dd>
              {uiText.settings.engineState[startFailed ? 'error' : engine.kind]}
              {startFailed && engine.message && (
                <span class="muted">
                  <Lines text={` · ${engine.message}`} />
                </span>
              )}
            </dd>
          </dl>
          <p class="help">{llamaHelp(info)}</p>
          {info && !info.core && <p class="help">{uiText.settings.coreMissing}</p>}
          <div class="row">
            <button
              type="button"
              class="btn btn-secondary btn-small"
              disabled={busy}
              onClick={() => void actions.startEngine()}
            >
              <Icon name="restart" />
              {uiText.settings.engineRestart}
            </button>
          </div>
        </SettingsSection>

        <SettingsSection id="tools" title={uiText.settings.toolsTitle}>
          <ToolsList tools={state.tools} full />
          <p class="help">{uiText.settings.toolsHelp}</p>
          <div class="row">
            <button type="button" class="btn btn-text btn-small" onClick={() => void actions.loadTools()}>
              <Icon name="restart" />
              {uiText.settings.toolsRefresh}
            </button>
          </div>
        </SettingsSection>

        <SettingsSection id="screen" title={uiText.settings.screenTitle}>
          <fieldset class="radio-group">
            <legend class="field-label">{uiText.settings.theme}</legend>
            {themeOrder.map((t) => (
              <label key={t} class="radio-row">
                <input
                  type="radio"
                  name="settings-theme"
                  value={t}
                  checked={settings.theme === t}
                  onChange={() => void actions.updateSettings({ theme: t })}
                />
                <span>
                  <span class="radio-title">{uiText.settings.themes[t][0]}</span>
                  <span class="radio-detail">{uiText.settings.themes[t][1]}</span>
                </span>
              </label>
            ))}
          </fieldset>
        </SettingsSection>

        <SettingsSection id="code" title={uiText.settings.codeTitle}>
          <label class="radio-row">
            <input
              type="checkbox"
              role="switch"
              checked={!settings.copyGuardOff}
              onChange={(e) => void actions.updateSettings({ copyGuardOff: !e.currentTarget.checked })}
            />
            <span>
              <span class="radio-title">{uiText.settings.copyGuard}</span>
              <span class="radio-detail">{uiText.settings.copyGuardHelp}</span>
            </span>
          </label>
        </SettingsSection>

        <SettingsSection id="about" title={uiText.settings.aboutTitle}>
          <div class="about">
            <HeroOrb size={88} />
            <div class="about-body">
              <p class="about-name" role="img" aria-label={uiText.brand.spoken}>
                {uiText.brand.name}
              </p>
              {info && (
                <p class="muted tabular">{`${uiText.settings.version(info.version)} · ${uiText.settings.catalog(info.catalogVersion)}`}</p>
              )}
              <p>
                {uiText.brand.slogan[0]}
                <br />
                {uiText.brand.slogan[1]}
              </p>
              <p class="muted">
                <span aria-hidden="true">{uiText.brand.tail}</span>
                <span class="sr-only">{uiText.brand.tailSpoken}</span>
              </p>
            </div>
          </div>
          <UpdateRow updates={info?.updates} />
          <div class="on-device">
            <span class="on-device-dot" aria-hidden="true" />
            <div>
              <p>{uiText.privacy}</p>
              <p class="muted">{uiText.privacyMemory}</p>
            </div>
          </div>
          <LicenseList summary={uiText.settings.licenses} />
        </SettingsSection>
      </div>
    </div>
  );
}

type Mode = 'none' | 'check' | 'install';

export function updateStatus(mode: Mode, error: string | null, update: UpdateInfo | null): string {
  if (mode === 'check') return uiText.settings.updateChecking;
  if (mode === 'install') return uiText.settings.updateInstalling;
  if (error) return error;
  if (!update) return '';
  if (!update.enabled) return uiText.settings.updateOff;
  if (update.available && update.version) return uiText.settings.updateAvailable(update.version);
  return uiText.settings.updateNone;
}

// `updates`: whether this build updates itself, as app_info says before any check (undefined: not known).
export function UpdateRow(props: { updates?: boolean }) {
  const { backend } = useStore();
  const [mode, setMode] = useState<Mode>('none');
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  // Before the first check a build without updates says so at once, and never that it would send anything.
  const known: UpdateInfo | null =
    update ?? (props.updates === false ? { enabled: false, available: false, version: null, notes: null } : null);
  const enabled = known ? known.enabled : props.updates === true;
  const [error, setError] = useState<string | null>(null);

  const check = async () => {
    setMode('check');
    setError(null);
    try {
      setUpdate(await backend.updateCheck());
    } catch (e) {
      setError(errorText(e));
    }
    setMode('none');
  };
  const install = async () => {
    setMode('install');
    setError(null);
    try {
      await backend.updateInstall();
    } catch (e) {
      setError(errorText(e));
      setMode('none');
    }
  };
  const line = updateStatus(mode, error, known);
  return (
    <div class="update-row">
      <div class="row">
        <button
          type="button"
          class="btn btn-secondary btn-small"
          disabled={mode !== 'none'}
          onClick={() => void check()}
        >
          {uiText.settings.updateCheck}
        </button>
        {update?.available && (
          <button
            type="button"
            class="btn btn-primary btn-small"
            disabled={mode !== 'none'}
            onClick={() => void install()}
          >
            {uiText.settings.updateInstall}
          </button>
        )}
      </div>
      <p class="help" role="status">
        {line}
      </p>
      {enabled && <p class="help">{uiText.settings.updatePrivacy}</p>}
    </div>
  );
}

// The page frame: boot, screen choice, main layout, the window-wide Escape key and the announcer.
import { useEffect, useRef } from 'preact/hooks';
import type { Backend } from '../bridge/Types';
import { ChatView } from '../chat/ChatView';
import { InspectorPanel } from '../chat/InspectorPanel';
import { FirstRunWizard } from '../firstrun/FirstRunWizard';
import { SettingsScreen } from '../settings/SettingsScreen';
import { StoreProvider, useStore } from '../store/Store';
import { uiText } from '../text/UiText';
import { Icon } from '../theme/Icons';
import { OrbMark } from '../theme/Marks';
import { applyTheme, markPageHidden, watchMedia } from '../theme/Theme';

export const wideQuery = '(min-width: 1040px)';

export function PageRoot(props: { backend: Backend }) {
  return (
    <StoreProvider backend={props.backend}>
      <RootView />
    </StoreProvider>
  );
}

export function RootView() {
  const { state, actions } = useStore();
  const systemDark = watchMedia('(prefers-color-scheme: dark)');
  const theme = state.settings?.theme;

  useEffect(() => {
    applyTheme(theme, systemDark);
  }, [theme, systemDark]);

  useEffect(() => {
    const stop = markPageHidden();
    void actions.boot();
    return stop;
  }, [actions]);

  let screen;
  if (state.bootError !== null) {
    screen = (
      <div class="boot boot-error" role="alert">
        <p>{`${uiText.boot.failed} ${state.bootError}`}</p>
        <button type="button" class="btn btn-secondary" onClick={() => void actions.boot()}>
          {uiText.boot.retry}
        </button>
      </div>
    );
  } else if (state.settings) {
    screen = state.settings.firstRunDone ? <MainView /> : <FirstRunWizard />;
  } else {
    screen = (
      <div class="boot" aria-busy="true">
        <OrbMark size={24} />
        <span class="sr-only">{uiText.boot.loading}</span>
      </div>
    );
  }
  return (
    <>
      {screen}
      <Announcer />
    </>
  );
}

export function MainView() {
  const { state, actions } = useStore();
  const wide = watchMedia(wideQuery);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void actions.startEngine();
  }, [actions]);

  const chat = state.view === 'chat';
  const sheet = state.inspectorOpen && !wide && chat;
  const side = state.inspectorOpen && wide && chat;
  const settingsOpen = state.view === 'settings';
  const live = state.liveId;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      if (document.querySelector('dialog[open]')) return;
      if (sheet) actions.closeInspector();
      else if (settingsOpen) actions.closeSettings();
      else if (live) void actions.stop();
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [sheet, settingsOpen, live, actions]);

  return (
    <div class="app">
      <Toolbar />
      <main class="main">
        <div class="main-content" inert={settingsOpen || sheet}>
          <ChatView />
        </div>
        {side && <InspectorPanel sheet={false} />}
        {settingsOpen && <SettingsScreen />}
        {sheet && (
          <div class="sheet-layer">
            <div class="backdrop" aria-hidden="true" onClick={() => actions.closeInspector()} />
            <InspectorPanel sheet />
          </div>
        )}
      </main>
    </div>
  );
}

// Each button's label is its accessible name; where the labels would not fit on one line (the
// narrowest windows) only the icons show, and the title gives the label as a tooltip.
export function Toolbar() {
  const { state, actions } = useStore();
  const settingsOpen = state.view === 'settings';
  return (
    <header class="toolbar">
      <div class="toolbar-brand">
        <OrbMark size={20} />
        <span class="toolbar-name" aria-label={uiText.brand.spoken} role="img">
          {uiText.brand.name}
        </span>
      </div>
      <nav class="toolbar-actions" aria-label={uiText.toolbar.mainNav}>
        <button
          type="button"
          class="tool-btn"
          title={uiText.toolbar.inspectorHelp}
          aria-pressed={state.inspectorOpen}
          disabled={settingsOpen}
          onClick={() => actions.toggleInspector()}
        >
          <Icon name="record" />
          <span class="tool-label">{uiText.toolbar.inspector}</span>
        </button>
        <button
          type="button"
          class="tool-btn"
          title={uiText.toolbar.newChat}
          disabled={state.liveId !== null || state.turns.length === 0 || settingsOpen}
          onClick={() => actions.newChat()}
        >
          <Icon name="newChat" />
          <span class="tool-label">{uiText.toolbar.newChat}</span>
        </button>
        <button
          type="button"
          class="tool-btn"
          title={uiText.toolbar.settings}
          aria-pressed={settingsOpen}
          onClick={() => (settingsOpen ? actions.closeSettings() : actions.openSettings())}
        >
          <Icon name="settings" />
          <span class="tool-label">{uiText.toolbar.settings}</span>
        </button>
      </nav>
    </header>
  );
}

export function Announcer() {
  const { announcement } = useStore().state;
  const text = announcement.text ? announcement.text + (announcement.n % 2 === 1 ? '\u200b' : '') : '';
  return (
    <div class="sr-only" role="status" aria-live="polite" aria-atomic="true">
      {text}
    </div>
  );
}

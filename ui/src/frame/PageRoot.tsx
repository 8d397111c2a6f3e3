// The page frame: boot, screen choice, main layout, the window-wide Escape key and the announcer.
import { useEffect, useId, useRef } from 'preact/hooks';
import type { Backend } from '../bridge/Types';
import { ChatView } from '../chat/ChatView';
import { InspectorPanel } from '../chat/InspectorPanel';
import { FirstRunWizard } from '../firstrun/FirstRunWizard';
import { SaveNotice } from '../settings/SaveNotice';
import { SettingsScreen } from '../settings/SettingsScreen';
import { StoreProvider, useStore } from '../store/Store';
import { uiText } from '../text/UiText';
import { Icon, type IconName } from '../theme/Icons';
import { OrbMark } from '../theme/Marks';
import { applyTheme, markPageHidden, watchMedia } from '../theme/Theme';
import { installTips } from './Tips';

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

  useEffect(() => installTips(), []);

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
      <SaveNotice />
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
// narrowest windows) only the icons show, and the tooltip gives the label.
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
        <ToolButton
          icon="record"
          label={uiText.toolbar.inspector}
          tip={uiText.toolbar.inspectorHelp}
          pressed={state.inspectorOpen}
          disabled={settingsOpen}
          onClick={() => actions.toggleInspector()}
        />
        <ToolButton
          icon="newChat"
          label={uiText.toolbar.newChat}
          disabled={state.liveId !== null || state.turns.length === 0 || settingsOpen}
          onClick={() => actions.newChat()}
        />
        <ToolButton
          icon="settings"
          label={uiText.toolbar.settings}
          pressed={settingsOpen}
          onClick={() => (settingsOpen ? actions.closeSettings() : actions.openSettings())}
        />
      </nav>
    </header>
  );
}

// A toolbar button with its tooltip (the label unless told otherwise), drawn by the page so that it goes once the
// button is pressed (until the pointer leaves it or the focus comes back to it; a view that opens takes the focus
// away at once) and stays inside the window: it hangs below the button, the last button's aligned to the window's
// side.
function ToolButton(props: {
  icon: IconName;
  label: string;
  tip?: string;
  pressed?: boolean;
  disabled?: boolean;
  onClick(): void;
}) {
  const tipId = useId();
  const tip = props.tip ?? props.label;
  // The tip is the page's (Tips.ts); where it says more than the label, a hidden copy describes the button.
  return (
    <button
      type="button"
      class="tool-btn"
      aria-pressed={props.pressed}
      aria-describedby={tip !== props.label ? tipId : undefined}
      disabled={props.disabled}
      data-tip={tip}
      onClick={props.onClick}
    >
      <Icon name={props.icon} />
      <span class="tool-label">{props.label}</span>
      {tip !== props.label && (
        <span id={tipId} hidden>
          {tip}
        </span>
      )}
    </button>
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

// The page store: StoreProvider holds the state, subscribes to the shell's events and runs the
// operations that talk to the backend. Single page thread; operations read the state as last rendered.
import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import { readCoreEvent, readProgress } from '../bridge/EventShapes';
import type { Backend, CoreEvent, Settings } from '../bridge/Types';
import { errorText } from '../text/Format';
import { uiText } from '../text/UiText';
import { frameBatch } from './FrameBatch';
import { buildHistory, joinedTokens, newTurn, reducePage } from './Reducers';
import { canAsk, initialState, type PageAction, type PageState, type View } from './State';

export interface Actions {
  boot(): Promise<void>;
  // The settings as stored after the change, or null when it could not be saved (saveError says why).
  updateSettings(patch: Partial<Settings>): Promise<Settings | null>;
  dismissSaveError(): void;
  refreshInfo(): Promise<void>;
  refreshModels(): Promise<PageState['models']>;
  startEngine(): Promise<void>;
  download(ids: string[]): Promise<void>;
  cancelDownload(): Promise<void>;
  useFile(id: string, title: string): Promise<void>;
  pickKnowledge(): Promise<void>;
  resetKnowledge(): Promise<void>;
  knowledgeArrived(): Promise<void>;
  loadTools(): Promise<void>;
  setDraft(text: string): void;
  send(question?: string): Promise<void>;
  stop(): Promise<void>;
  newChat(): void;
  openSettings(section?: string): void;
  closeSettings(): void;
  showInspector(turnId?: string): void;
  toggleInspector(): void;
  closeInspector(): void;
  announce(text: string): void;
}

export interface Store {
  state: PageState;
  actions: Actions;
  backend: Backend;
}

const StoreContext = createContext<Store | null>(null);

// What never changes while the page runs: views that only act, or read the state when the user does
// something, take this and are not drawn again on every change of the state (every answer token).
export interface StoreActions {
  actions: Actions;
  backend: Backend;
  current(): PageState;
}

const ActionsContext = createContext<StoreActions | null>(null);

export function useStore(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error('StoreProvider is missing');
  return store;
}

export function useActions(): StoreActions {
  const fixed = useContext(ActionsContext);
  if (!fixed) throw new Error('StoreProvider is missing');
  return fixed;
}

// Builds the operations over a dispatcher and a reader of the state as last rendered.
export function createActions(backend: Backend, dispatch: (a: PageAction) => void, current: () => PageState): Actions {
  const view = (v: View, section?: string | null) => dispatch({ type: 'view', view: v, section });

  const actions: Actions = {
    async boot() {
      try {
        const [settings, info] = await Promise.all([backend.getSettings(), backend.appInfo()]);
        dispatch({ type: 'boot', settings, info });
      } catch (e) {
        dispatch({ type: 'bootError', message: errorText(e) });
      }
    },

    // Shown at once, then as the shell stored it: a save that failed puts back what is stored and
    // says why where it can be seen (it used to show the change as made and tell only a screen reader).
    async updateSettings(patch) {
      const old = current().settings;
      if (!old) return null;
      dispatch({ type: 'settings', settings: { ...old, ...patch } });
      try {
        const reply = await backend.updateSettings(patch);
        dispatch({ type: 'settings', settings: reply });
        dispatch({ type: 'saveError', message: null });
        return reply;
      } catch (e) {
        const stored = await backend.getSettings().catch(() => old);
        dispatch({ type: 'settings', settings: stored });
        dispatch({ type: 'saveError', message: errorText(e) });
        return null;
      }
    },

    dismissSaveError() {
      dispatch({ type: 'saveError', message: null });
    },

    async refreshInfo() {
      try {
        dispatch({ type: 'info', info: await backend.appInfo() });
      } catch {
        // The information stays as it was; nothing depends on a fresh copy.
      }
    },

    async refreshModels() {
      try {
        const list = await backend.modelsStatus();
        const models = list.map((m) => ({ ...m }));
        dispatch({ type: 'models', models });
        return models;
      } catch {
        return null;
      }
    },

    async startEngine() {
      if (!current().settings) return;
      dispatch({ type: 'engine', engine: { kind: 'starting' } });
      const models = await actions.refreshModels();
      const tier = current().settings?.tier;
      if (models && !models.some((m) => m.id === tier && m.state === 'ready')) {
        dispatch({ type: 'engine', engine: { kind: 'missing' } });
        return;
      }
      try {
        await backend.engineStart();
      } catch (e) {
        dispatch({ type: 'engine', engine: { kind: 'error', message: errorText(e) } });
      }
    },

    async download(ids) {
      dispatch({ type: 'downloadStart', ids });
      try {
        await backend.downloadModels(ids);
      } catch (e) {
        dispatch({ type: 'downloadFailed', message: errorText(e) });
      }
    },

    async cancelDownload() {
      try {
        await backend.cancelDownload();
      } catch {
        // The end shows up as a "cancelled" progress event, or not at all.
      }
    },

    async useFile(id, title) {
      // A dialog that fails to open is treated like a cancelled one: operations never reject.
      const path = await backend
        .pick({
          directory: false,
          title: uiText.models.pickTitle,
          filters: [{ name: uiText.models.pickFilter, extensions: ['gguf'] }],
        })
        .catch(() => null);
      if (!path) {
        if (!backend.inShell) dispatch({ type: 'pick', id, pick: { busy: false, note: uiText.models.browserPick } });
        return;
      }
      dispatch({ type: 'pick', id, pick: { busy: true } });
      dispatch({ type: 'announce', text: uiText.models.checkingFile });
      try {
        await backend.useModelFile(id, path);
      } catch (e) {
        dispatch({ type: 'pick', id, pick: { busy: false, error: errorText(e) } });
        return;
      }
      dispatch({ type: 'pick', id, pick: { busy: false, note: uiText.models.usedFile } });
      dispatch({ type: 'announce', text: uiText.models.done(title) });
      try {
        dispatch({ type: 'settings', settings: await backend.getSettings() });
      } catch {
        // The settings on screen stay; the statuses below still show the adopted file.
      }
      await actions.refreshModels();
    },

    async pickKnowledge() {
      const path = await backend.pick({ directory: true, title: uiText.settings.knowledgePickTitle }).catch(() => null);
      if (!path) {
        if (!backend.inShell)
          dispatch({ type: 'pick', id: 'knowledge', pick: { busy: false, note: uiText.models.browserPick } });
        return;
      }
      dispatch({ type: 'pick', id: 'knowledge', pick: null });
      if (!(await actions.updateSettings({ knowledgeDir: path }))) return;
      await actions.refreshInfo();
      if (!current().liveId) await actions.startEngine();
    },

    async resetKnowledge() {
      if (!(await actions.updateSettings({ knowledgeDir: '' }))) return;
      await actions.refreshInfo();
      if (!current().liveId) await actions.startEngine();
    },

    async knowledgeArrived() {
      await actions.refreshInfo();
      const s = current();
      if (s.settings?.firstRunDone && !s.liveId && ['ready', 'stopped', 'error', 'exited'].includes(s.engine.kind)) {
        await actions.startEngine();
      }
    },

    async loadTools() {
      dispatch({ type: 'tools', tools: null });
      try {
        await backend.tools();
      } catch {
        dispatch({ type: 'tools', tools: [] });
      }
    },

    setDraft(text) {
      dispatch({ type: 'draft', text });
    },

    async send(question) {
      const s = current();
      const text = (question ?? s.draft).trim();
      if (!text || s.liveId || !canAsk(s.engine)) return;
      const id = `t${s.counter + 1}`;
      const history = buildHistory(s.turns);
      dispatch({ type: 'ask', turn: newTurn(id, text), fromDraft: question === undefined });
      try {
        await backend.ask(id, text, history);
      } catch (e) {
        dispatch({ type: 'core', e: { ev: 'error', id, message: errorText(e) } });
      }
    },

    async stop() {
      const id = current().liveId;
      if (!id) return;
      try {
        await backend.cancel(id);
      } catch {
        const stopped: CoreEvent = { ev: 'error', id, cancelled: true, message: '멈췄어요.' };
        dispatch({ type: 'core', e: stopped });
      }
    },

    newChat() {
      if (!current().liveId) dispatch({ type: 'newChat' });
    },
    openSettings(section) {
      view('settings', section ?? null);
    },
    closeSettings() {
      view('chat');
    },
    showInspector(turnId) {
      dispatch({ type: 'inspector', open: true, turnId: turnId ?? null });
    },
    toggleInspector() {
      dispatch({ type: 'inspector', open: !current().inspectorOpen });
    },
    closeInspector() {
      dispatch({ type: 'inspector', open: false });
    },
    announce(text) {
      dispatch({ type: 'announce', text });
    },
  };
  return actions;
}

export function StoreProvider(props: { backend: Backend; children: ComponentChildren; initial?: PageState }) {
  const [state, dispatch] = useReducer(reducePage, props.initial ?? initialState);
  const latest = useRef(state);
  latest.current = state;
  const actions = useMemo(() => createActions(props.backend, dispatch, () => latest.current), [props.backend]);

  useEffect(() => {
    let ended = false;
    const ends: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (end) => (ended ? end() : ends.push(end)),
        () => undefined,
      );
    // The Core's events are taken once per frame: a fast answer then draws once a frame, not once a token.
    const core = frameBatch<CoreEvent>((events) => dispatch({ type: 'coreBatch', events }), joinedTokens);
    ends.push(() => core.cancel());
    keep(
      props.backend.onCore((value) => {
        const e = readCoreEvent(value);
        if (e) core.push(e);
      }),
    );
    keep(
      props.backend.onDownload((value) => {
        const p = readProgress(value);
        if (!p) return;
        dispatch({ type: 'download', p });
        if (p.state === 'done' || p.state === 'cancelled' || p.state === 'error') void actions.refreshModels();
        if (p.id === 'knowledge' && p.state === 'done') void actions.knowledgeArrived();
      }),
    );
    return () => {
      ended = true;
      for (const end of ends) end();
    };
  }, [props.backend, actions]);

  // Each time the engine becomes ready, ask the Core which verification tools it has.
  useEffect(() => {
    if (state.engine.kind === 'ready') props.backend.tools().catch(() => undefined);
  }, [state.engine.kind, props.backend]);

  // A "missing" engine starts by itself once the chosen model becomes ready.
  useEffect(() => {
    const { engine, settings, models } = state;
    if (engine.kind !== 'missing' || !settings?.firstRunDone) return;
    if (models?.some((m) => m.id === settings.tier && m.state === 'ready')) void actions.startEngine();
  }, [state.engine.kind, state.models, state.settings, actions]);

  const store = useMemo(() => ({ state, actions, backend: props.backend }), [state, actions, props.backend]);
  const fixed = useMemo(
    () => ({ actions, backend: props.backend, current: () => latest.current }),
    [actions, props.backend],
  );
  return (
    <ActionsContext.Provider value={fixed}>
      <StoreContext.Provider value={store}>{props.children}</StoreContext.Provider>
    </ActionsContext.Provider>
  );
}

// The store's pure reducers: page actions (reducePage) and the Core's events (reduceCoreEvent).
import type { CoreEvent, Exchange, Progress } from '../bridge/Types';
import { opensFencedBlock } from '../chat/Fences';
import { uiText } from '../text/UiText';
import {
  appendedKept,
  crisisPhrases,
  maxAnswerChars,
  stoppedVerdict,
  type Appended,
  type EngineState,
  type PageAction,
  type PageState,
  type Turn,
} from './State';

export function announce(state: PageState, text: string): PageState {
  return { ...state, announcement: { text, n: state.announcement.n + 1 } };
}

export function isCrisis(question: string): boolean {
  const squeezed = question.replace(/\s+/gu, '');
  return crisisPhrases.some((p) => squeezed.includes(p));
}

export function newTurn(id: string, question: string): Turn {
  return {
    id,
    question,
    crisis: isCrisis(question),
    text: '',
    sources: [],
    steps: [],
    checks: [],
    stopped: false,
    finished: false,
  };
}

// The last two good exchanges, oldest first.
export function buildHistory(turns: readonly Turn[]): Exchange[] {
  return turns
    .filter((t) => t.finished && t.failure === undefined && !t.stopped && t.text.trim() !== '')
    .slice(-2)
    .map((t) => ({ question: t.question, answer: t.text }));
}

function without<T extends object, K extends keyof T>(record: T, ...keys: K[]): T {
  const copy = { ...record };
  for (const k of keys) delete copy[k];
  return copy;
}

function reduceDownload(state: PageState, p: Progress): PageState {
  const downloads = { ...state.downloads };
  if (p.id) downloads[p.id] = p;
  if (p.state === 'cancelled') {
    for (const [id, entry] of Object.entries(downloads)) {
      if (['downloading', 'retrying', 'checking'].includes(entry.state)) delete downloads[id];
    }
    if (p.id) downloads[p.id] = p;
    return announce({ ...state, downloads, downloading: null }, uiText.models.stopped);
  }
  if (p.state === 'error') {
    const downloadError = p.id ? null : p.message || uiText.models.failed;
    const said = uiText.models.failedWith(p.message);
    return announce({ ...state, downloads, downloading: null, downloadError }, said);
  }
  return { ...state, downloads };
}

function endTurn(state: PageState, turn: Turn, patch: Partial<Turn>): PageState {
  const ended = without({ ...turn, ...patch, finished: true }, 'stage', 'appended');
  return {
    ...replaceTurn(state, ended),
    liveId: state.liveId === turn.id ? null : state.liveId,
  };
}

// `text` cut to at most `room` units, not between the two halves of a surrogate pair.
function fitted(text: string, room: number): string {
  if (text.length <= room) return text;
  if (room <= 0) return '';
  const last = text.charCodeAt(room - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? room - 1 : room);
}

// A whole answer text as the page keeps it (see maxAnswerChars).
function keptAnswer(turn: Turn, text: string): Turn {
  return text.length > maxAnswerChars ? { ...turn, text: fitted(text, maxAnswerChars), cut: true } : { ...turn, text };
}

// The turn with a token added to its text and to the chain of latest tokens; past maxAnswerChars the
// token is dropped.
function appendToken(turn: Turn, token: string): Turn {
  const text = fitted(token, maxAnswerChars - turn.text.length);
  if (text.length < token.length) turn = { ...turn, cut: true };
  if (text === '') return turn;
  const before = turn.appended && turn.appended.count < appendedKept ? turn.appended : null;
  const appended: Appended = { text, start: turn.text.length, count: (before?.count ?? 0) + 1, before };
  return { ...turn, text: turn.text + text, appended };
}

function replaceTurn(state: PageState, turn: Turn): PageState {
  return { ...state, turns: state.turns.map((t) => (t.id === turn.id ? turn : t)) };
}

// A stopped llama-server that writes again was started again by the Core: the engine is ready.
function revived(state: PageState): PageState {
  return state.engine.kind === 'stopped' ? { ...state, engine: { kind: 'ready' } } : state;
}

export function reduceCoreEvent(state: PageState, e: CoreEvent): PageState {
  switch (e.ev) {
    case 'hello':
    case 'log':
      return state;
    case 'ready':
      return { ...state, engine: { kind: 'ready' } };
    case 'tools':
      return { ...state, tools: e.tools };
    case 'exit': {
      let next = state;
      const live = state.turns.find((t) => t.id === state.liveId);
      if (live) next = endTurn(state, live, { failure: uiText.chat.coreExited });
      next = { ...next, liveId: null, engine: { kind: 'exited' } };
      return announce(next, uiText.chat.coreExitedTitle);
    }
    default:
      break;
  }
  if (e.ev === 'error' && !e.id) {
    if (state.engine.kind !== 'starting') return state;
    return { ...state, engine: { kind: 'error', message: e.message } };
  }
  const id = (e as { id?: string }).id;
  const turn = state.turns.find((t) => t.id === id);
  if (!turn) return state;
  switch (e.ev) {
    case 'stage':
      return replaceTurn(state, { ...turn, stage: { stage: e.stage, text: e.text } });
    case 'sources':
      return replaceTurn(state, { ...turn, sources: e.sources });
    case 'token':
      // A cut answer's tokens change nothing, so nothing is drawn again for them.
      return turn.cut ? state : revived(replaceTurn(state, appendToken(turn, e.text)));
    case 'final':
      return replaceTurn(state, without(keptAnswer(without(turn, 'cut'), e.text), 'appended'));
    case 'revise':
      return replaceTurn(
        state,
        without({ ...turn, beforeRevise: turn.text, text: '', checks: [] }, 'verify', 'appended', 'cut'),
      );
    case 'step':
      return replaceTurn(state, { ...turn, steps: [...turn.steps.filter((s) => s.id !== e.step.id), e.step] });
    case 'checks':
      return replaceTurn(state, without({ ...turn, checks: e.checks }, 'beforeRevise'));
    case 'verified':
      return replaceTurn(state, without({ ...turn, verify: e.result }, 'beforeRevise'));
    case 'done': {
      const label = turn.verify?.label ?? '';
      const patch: Partial<Turn> = e.cut ? { seconds: e.seconds, cut: true } : { seconds: e.seconds };
      return announce(revived(endTurn(state, turn, patch)), uiText.chat.doneAnnounce(label));
    }
    case 'error': {
      if (e.cancelled) {
        const text = turn.beforeRevise ?? turn.text;
        const verify = turn.verify ?? (opensFencedBlock(text) ? stoppedVerdict : undefined);
        const base = without(turn, 'beforeRevise', 'verify');
        const ended = endTurn(state, base, verify ? { text, stopped: true, verify } : { text, stopped: true });
        return announce(ended, uiText.chat.stoppedAnnounce);
      }
      const stopped = e.engine === 'stopped';
      const ended = endTurn(
        state,
        without(turn, 'beforeRevise'),
        stopped ? { failure: e.message, engineStopped: true } : { failure: e.message },
      );
      if (!stopped) return announce(ended, e.message);
      const engine: EngineState = { kind: 'stopped', message: e.message };
      if (e.restart === 'failed') engine.restartFailed = true;
      return announce({ ...ended, engine }, e.message);
    }
    default:
      return state;
  }
}

// Two tokens of one answer in a row as one token; null for any other pair.
export function joinedTokens(last: CoreEvent, e: CoreEvent): CoreEvent | null {
  return last.ev === 'token' && e.ev === 'token' && last.id === e.id ? { ...last, text: last.text + e.text } : null;
}

// Core events that came within one frame, in order; a run of tokens of one answer counts as one token,
// so the answer's chain of latest tokens grows by one node a frame.
export function reduceCoreEvents(state: PageState, events: readonly CoreEvent[]): PageState {
  let next = state;
  let held: CoreEvent | null = null;
  for (const e of events) {
    const joined: CoreEvent | null = held && joinedTokens(held, e);
    if (joined) {
      held = joined;
      continue;
    }
    if (held) next = reduceCoreEvent(next, held);
    held = e;
  }
  return held ? reduceCoreEvent(next, held) : next;
}

export function reducePage(state: PageState, action: PageAction): PageState {
  switch (action.type) {
    case 'boot':
      return { ...state, settings: action.settings, info: action.info, bootError: null };
    case 'bootError':
      return { ...state, bootError: action.message };
    case 'settings':
      return { ...state, settings: action.settings };
    case 'saveError':
      // The notice that shows it is an alert of its own: not announced twice.
      return { ...state, saveError: action.message };
    case 'info':
      return { ...state, info: action.info };
    case 'models': {
      const ready = (id: string) => action.models.some((m) => m.id === id && m.state === 'ready');
      const downloading = state.downloading && state.downloading.every(ready) ? null : state.downloading;
      return { ...state, models: action.models, downloading };
    }
    case 'downloadStart':
      return { ...state, downloading: action.ids, lastDownload: action.ids, downloadError: null, downloads: {} };
    case 'downloadFailed':
      return { ...state, downloading: null, downloadError: action.message };
    case 'download':
      return reduceDownload(state, action.p);
    case 'pick': {
      const picks = { ...state.picks };
      if (action.pick) picks[action.id] = action.pick;
      else delete picks[action.id];
      return { ...state, picks };
    }
    case 'engine':
      return { ...state, engine: action.engine };
    case 'draft':
      return { ...state, draft: action.text };
    case 'ask': {
      const next: PageState = {
        ...state,
        turns: [...state.turns, action.turn],
        liveId: action.turn.id,
        counter: state.counter + 1,
        draft: action.fromDraft ? '' : state.draft,
        inspectedId: state.inspectorOpen ? action.turn.id : state.inspectedId,
      };
      return action.turn.crisis ? announce(next, uiText.chat.crisisSpoken) : next;
    }
    case 'core':
      return reduceCoreEvent(state, action.e);
    case 'coreBatch':
      return reduceCoreEvents(state, action.events);
    case 'newChat':
      return { ...state, turns: [], inspectedId: null };
    case 'view':
      return { ...state, view: action.view, settingsSection: action.section ?? null };
    case 'inspector':
      return {
        ...state,
        inspectorOpen: action.open,
        inspectedId: 'turnId' in action ? (action.turnId ?? null) : state.inspectedId,
      };
    case 'tools':
      return { ...state, tools: action.tools };
    case 'announce':
      return announce(state, action.text);
  }
}

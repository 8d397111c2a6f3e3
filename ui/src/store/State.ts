// The page store's state record, its turn and engine records, and the actions of reducePage.
import type {
  AppInfo,
  CodeCheck,
  CoreEvent,
  ModelStatus,
  Progress,
  Settings,
  Source,
  Step,
  Tool,
  VerifyResult,
} from '../bridge/Types';
import { uiText } from '../text/UiText';

// The latest tokens added to a turn's text, newest first, each with the text length before it. A view
// reads what is new from here: touching a text built token by token makes the engine copy all of it.
export interface Appended {
  text: string;
  start: number;
  count: number; // nodes in the chain from here back
  before: Appended | null;
}

// Past this many tokens a new chain starts, so the chain stays short; a reader that missed more
// tokens than that reads the whole text again.
export const appendedKept = 256;

// The most of one answer the page keeps, in UTF-16 units: a model's longest answer is a few tens of
// kilobytes, so only a Core that writes without end reaches it. Past it the page keeps nothing more
// of that answer (its text, its blocks and the web process's memory stay bounded) and says so.
export const maxAnswerChars = 1024 * 1024;

export interface Turn {
  id: string;
  question: string;
  crisis: boolean;
  text: string;
  // The answer ends mid-way: the Core cut it at the reply's bound, or it reached maxAnswerChars and the
  // rest was not kept.
  cut?: boolean;
  appended?: Appended;
  sources: Source[];
  steps: Step[];
  checks: CodeCheck[];
  stopped: boolean;
  finished: boolean;
  stage?: { stage: string; text: string };
  verify?: VerifyResult;
  beforeRevise?: string;
  seconds?: number;
  failure?: string;
  // The failure left no llama-server running: the turn offers to start the engine again.
  engineStopped?: boolean;
}

// 'stopped': the Core runs but its llama-server stopped; the Core starts it again before the next
// answer, so questions may still be sent.
export type EngineKind = 'idle' | 'starting' | 'ready' | 'missing' | 'error' | 'exited' | 'stopped';

// Whether a question may be sent to the engine in this state.
export function canAsk(engine: EngineState): boolean {
  return engine.kind === 'ready' || engine.kind === 'stopped';
}

export interface EngineState {
  kind: EngineKind;
  message?: string;
  // 'stopped' only: the last start, made by the Core for an answer, failed (with `message`).
  restartFailed?: boolean;
}

export interface PickState {
  busy: boolean;
  note?: string;
  error?: string;
}

export interface Announcement {
  text: string;
  n: number;
}

export type View = 'chat' | 'settings';

export interface PageState {
  settings: Settings | null;
  info: AppInfo | null;
  bootError: string | null;
  models: ModelStatus[] | null;
  downloads: Record<string, Progress>;
  downloading: string[] | null;
  lastDownload: string[];
  downloadError: string | null;
  // Why the last change of a setting could not be saved (the setting shows as stored).
  saveError: string | null;
  picks: Record<string, PickState>;
  engine: EngineState;
  turns: Turn[];
  liveId: string | null;
  counter: number;
  draft: string;
  tools: Tool[] | null;
  view: View;
  settingsSection: string | null;
  inspectorOpen: boolean;
  inspectedId: string | null;
  announcement: Announcement;
}

export const initialState: PageState = {
  settings: null,
  info: null,
  bootError: null,
  models: null,
  downloads: {},
  downloading: null,
  lastDownload: [],
  downloadError: null,
  saveError: null,
  picks: {},
  engine: { kind: 'idle' },
  turns: [],
  liveId: null,
  counter: 0,
  draft: '',
  tools: null,
  view: 'chat',
  settingsSection: null,
  inspectorOpen: false,
  inspectedId: null,
  announcement: { text: '', n: 0 },
};

export const stoppedVerdict: VerifyResult = Object.freeze({
  level: 'stopped',
  label: uiText.badge.stopped,
  receipt: uiText.badge.stopped,
  needsCopyConfirmation: true,
});

export const crisisPhrases: readonly string[] = [
  '죽고싶',
  '자살',
  '사라지고싶',
  '살기싫',
  '살고싶지않',
  '다끝내고싶',
  '삶을끝내',
  '목숨을끊',
  '죽어버리',
];

export type PageAction =
  | { type: 'boot'; settings: Settings; info: AppInfo }
  | { type: 'bootError'; message: string }
  | { type: 'settings'; settings: Settings }
  | { type: 'saveError'; message: string | null }
  | { type: 'info'; info: AppInfo }
  | { type: 'models'; models: ModelStatus[] }
  | { type: 'downloadStart'; ids: string[] }
  | { type: 'downloadFailed'; message: string }
  | { type: 'download'; p: Progress }
  | { type: 'pick'; id: string; pick: PickState | null }
  | { type: 'engine'; engine: EngineState }
  | { type: 'draft'; text: string }
  | { type: 'ask'; turn: Turn; fromDraft: boolean }
  | { type: 'core'; e: CoreEvent }
  | { type: 'coreBatch'; events: CoreEvent[] }
  | { type: 'newChat' }
  | { type: 'view'; view: View; section?: string | null }
  | { type: 'inspector'; open: boolean; turnId?: string | null }
  | { type: 'tools'; tools: Tool[] | null }
  | { type: 'announce'; text: string };

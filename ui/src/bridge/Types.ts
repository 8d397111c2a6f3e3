// Records the page exchanges with the shell and the Core: settings, statuses, progress, answer events.

export type Level = 'passed' | 'fixedAndPassed' | 'warning' | 'failed' | 'notVerified' | 'stopped';

export interface VerifyResult {
  level: Level | string;
  label: string;
  receipt: string;
  needsCopyConfirmation: boolean;
  tool?: string;
  message?: string;
  errors?: number;
  fixes?: number;
  // What the tools could not check beside what passed or warned ("terraform validate · HCL").
  unchecked?: string;
}

export interface Source {
  title: string;
  detail?: string;
}

export interface DiffLine {
  kind: 'same' | 'added' | 'removed' | 'gap' | string;
  text: string;
}

export interface Step {
  id: number;
  title: string;
  kind: 'info' | 'passed' | 'warning' | 'failed' | 'unavailable' | string;
  detail?: string;
  diff?: DiffLine[];
}

export interface CodeCheck {
  code: string;
  result: VerifyResult;
}

export interface Tool {
  name: string;
  title: string;
  path?: string;
  version?: string;
}

export interface Exchange {
  question: string;
  answer: string;
}

// One event of the Core as the shell relays it ("log" and "exit" are the shell's own).
export type CoreEvent =
  | { ev: 'hello'; version?: number }
  | { ev: 'ready'; info?: Record<string, string> }
  | { ev: 'tools'; tools: Tool[] }
  | { ev: 'log'; text: string }
  | { ev: 'exit' }
  | { ev: 'stage'; id: string; stage: string; text: string }
  | { ev: 'sources'; id: string; sources: Source[] }
  | { ev: 'token'; id: string; text: string }
  | { ev: 'final'; id: string; text: string }
  | { ev: 'revise'; id: string }
  | { ev: 'step'; id: string; step: Step }
  | { ev: 'checks'; id: string; checks: CodeCheck[] }
  | { ev: 'verified'; id: string; result: VerifyResult }
  // cut: the answer was cut at the reply's bound, so it ends mid-way.
  | { ev: 'done'; id: string; seconds: number; cut?: boolean }
  // engine 'stopped': no llama-server runs after the failure; restart 'failed': the Core tried to start it again
  // for this answer and could not.
  | { ev: 'error'; id?: string; message: string; cancelled?: boolean; engine?: 'stopped' | string; restart?: string };

export interface Settings {
  firstRunDone: boolean;
  tier: string;
  modelsDir: string;
  modelFiles: Record<string, string>;
  knowledgeDir: string;
  theme: string;
  copyGuardOff: boolean;
  gpuLayers: number | null;
}

export interface AppInfo {
  version: string;
  os: string;
  dataDir: string;
  modelsDir: string;
  knowledgeDir: string | null;
  llamaServer: string | null;
  core: string | null;
  catalogVersion: string;
  // The program runs from its installed folder (a package), not from where it was built.
  installed?: boolean;
  // This build updates itself (known without asking the update server).
  updates?: boolean;
  // Where start-up kept a settings.json it could not read (the settings started over).
  settingsSetAside?: string | null;
}

export interface ModelStatus {
  id: string;
  kind: string;
  title: string;
  detail: string;
  bytes: number;
  state: 'missing' | 'partial' | 'ready' | string;
  haveBytes: number;
  path: string | null;
  picked: boolean;
}

export interface Progress {
  id: string;
  // 'retrying': a back-off before the next attempt; the message says which retry and why.
  state: 'downloading' | 'retrying' | 'checking' | 'done' | 'cancelled' | 'error' | string;
  received: number;
  total: number;
  speed: number;
  message: string | null;
}

export interface GpuInfo {
  name: string;
  memoryBytes: number;
}

export interface PcSpec {
  os: string;
  cpu: string;
  cores: number;
  ramBytes: number;
  gpus: GpuInfo[];
  unifiedMemory: boolean;
  diskFreeBytes: number;
}

export interface Recommendation {
  tier: string;
  reason: string;
  needBytes: number;
  diskOk: boolean;
}

export interface SystemSpec {
  spec: PcSpec;
  recommendation: Recommendation;
}

export interface UpdateInfo {
  enabled: boolean;
  available: boolean;
  version: string | null;
  notes: string | null;
}

export interface PickOptions {
  directory: boolean;
  title: string;
  filters?: { name: string; extensions: string[] }[];
}

export type Unsubscribe = () => void;

// The page's one way to the shell; previewBackend answers the same operations in a browser.
export interface Backend {
  // True for the desktop window's bridge, false for the browser preview.
  readonly inShell: boolean;
  appInfo(): Promise<AppInfo>;
  getSettings(): Promise<Settings>;
  updateSettings(patch: Partial<Settings>): Promise<Settings>;
  systemSpec(): Promise<SystemSpec>;
  modelsStatus(): Promise<ModelStatus[]>;
  downloadModels(ids: string[]): Promise<void>;
  cancelDownload(): Promise<void>;
  useModelFile(id: string, path: string): Promise<void>;
  engineStart(): Promise<void>;
  ask(id: string, question: string, history: Exchange[]): Promise<void>;
  cancel(id: string): Promise<void>;
  tools(): Promise<void>;
  updateCheck(): Promise<UpdateInfo>;
  updateInstall(): Promise<void>;
  pick(options: PickOptions): Promise<string | null>;
  openUrl(url: string): Promise<void>;
  onCore(handler: (e: CoreEvent) => void): Promise<Unsubscribe>;
  onDownload(handler: (p: Progress) => void): Promise<Unsubscribe>;
}

// A backend of spies for view and store tests; events are pushed with emitCore and emitDownload.
import { vi } from 'vitest';
import type { AppInfo, Backend, CoreEvent, ModelStatus, Progress, Settings, SystemSpec } from '../src/bridge/Types';

export const testSettings: Settings = {
  firstRunDone: true,
  tier: 'default',
  modelsDir: '',
  modelFiles: {},
  knowledgeDir: '',
  theme: 'night',
  copyGuardOff: false,
  gpuLayers: null,
};

export const testInfo: AppInfo = {
  version: '0.1.1',
  os: 'linux',
  dataDir: '/d',
  modelsDir: '/d/models',
  knowledgeDir: null,
  llamaServer: null,
  core: null,
  catalogVersion: 'pc-models-3',
};

export const model = (id: string, state = 'ready', bytes = 1, haveBytes = 0, kind = 'answer'): ModelStatus => ({
  id,
  kind: id === 'knowledge' ? 'knowledge' : kind,
  title: `title ${id}`,
  detail: `detail ${id}`,
  bytes,
  state,
  haveBytes,
  path: state === 'ready' ? `/m/${id}` : null,
  picked: false,
});

export const spec = (tier: string, diskFreeBytes: number): SystemSpec => ({
  spec: { os: 'Debian 12', cpu: 'CPU', cores: 8, ramBytes: 16e9, gpus: [], unifiedMemory: false, diskFreeBytes },
  recommendation: { tier, reason: '이유', needBytes: 0, diskOk: true },
});

export function mockBackend(overrides: Partial<Backend> = {}) {
  let core: ((e: CoreEvent) => void) | undefined;
  let download: ((p: Progress) => void) | undefined;
  const b: Backend = {
    inShell: false,
    appInfo: vi.fn(async () => ({ ...testInfo })),
    getSettings: vi.fn(async () => ({ ...testSettings })),
    updateSettings: vi.fn(async (patch) => ({ ...testSettings, ...patch })),
    systemSpec: vi.fn(async () => spec('light', 100e9)),
    modelsStatus: vi.fn(async () => [model('default'), model('light')]),
    downloadModels: vi.fn(async () => undefined),
    cancelDownload: vi.fn(async () => undefined),
    useModelFile: vi.fn(async () => undefined),
    engineStart: vi.fn(async () => undefined),
    ask: vi.fn(async () => undefined),
    cancel: vi.fn(async () => undefined),
    tools: vi.fn(async () => undefined),
    updateCheck: vi.fn(async () => ({ enabled: false, available: false, version: null, notes: null })),
    updateInstall: vi.fn(async () => undefined),
    pick: vi.fn(async () => null),
    openUrl: vi.fn(async () => undefined),
    onCore: vi.fn(async (h) => {
      core = h;
      return () => (core = undefined);
    }),
    onDownload: vi.fn(async (h) => {
      download = h;
      return () => (download = undefined);
    }),
    ...overrides,
  };
  return { b, emitCore: (e: CoreEvent) => core?.(e), emitDownload: (p: Progress) => download?.(p) };
}

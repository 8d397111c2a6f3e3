// `previewBackend`: answers the shell's operations in memory so the page runs in an ordinary browser.
// Query keys: "chat" opens on the chat with everything ready; test-only keys "bootfail" (the first
// get_settings fails), "theme=<value>" (the stored theme to start with) and "answer=failed" (the
// recorded answer ends with a failed check).
import type {
  AppInfo,
  Backend,
  CoreEvent,
  ModelStatus,
  PickOptions,
  Progress,
  Settings,
  SystemSpec,
  Tool,
  UpdateInfo,
} from '../bridge/Types';
import catalog from './previewCatalog.json';
import { recordedAnswer, recordedFailedAnswer, replayDelays } from './RecordedAnswer';

export interface CatalogItem {
  id: string;
  kind: string;
  title: string;
  detail: string;
  files: { name: string; bytes: number }[];
}

export const previewCatalog: readonly CatalogItem[] = catalog.items;

export const previewTools: readonly Tool[] = [
  {
    name: 'terraform',
    title: 'terraform validate · Terraform',
    path: 'C:\\tools\\terraform.exe',
    version: 'Terraform 1.17.1',
  },
  { name: 'kubeconform', title: 'kubeconform · 쿠버네티스 매니페스트' },
  { name: 'helm', title: 'helm · Helm 명령과 옵션' },
  {
    name: 'aws',
    title: 'AWS CLI · 명령과 옵션',
    path: 'C:\\Program Files\\Amazon\\AWSCLIV2\\aws.exe',
    version: 'AWS CLI 2.31.4',
  },
  { name: 'actionlint', title: 'actionlint · GitHub Actions' },
  { name: 'hadolint', title: 'hadolint · Dockerfile' },
  { name: 'docker', title: 'docker · Compose 파일과 명령' },
  { name: 'gh', title: 'gh · GitHub CLI 명령' },
];

const dataDir = 'C:\\Users\\user\\AppData\\Roaming\\com.halvendt.kovari.pc';

const readyPath = (id: string) => `C:\\models\\${id === 'knowledge' ? 'kovari-kb-pc' : `${id}.gguf`}`;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

type Handler = (payload: unknown) => void;

export function createPreviewBackend(search: string): Backend {
  const query = new URLSearchParams(search);
  const chat = query.has('chat');
  let bootFailures = query.has('bootfail') ? 1 : 0;

  const handlers = new Map<string, Set<Handler>>();
  const emit = (name: string, payload: unknown) => {
    for (const h of [...(handlers.get(name) ?? [])]) h(payload);
  };
  const listen = async (name: string, handler: Handler) => {
    if (!handlers.has(name)) handlers.set(name, new Set());
    handlers.get(name)!.add(handler);
    return () => {
      handlers.get(name)?.delete(handler);
    };
  };

  let settings: Settings = {
    firstRunDone: chat,
    tier: 'default',
    modelsDir: '',
    modelFiles: {},
    knowledgeDir: '',
    theme: query.get('theme') ?? 'night',
    copyGuardOff: false,
    gpuLayers: null,
  };

  const statuses: ModelStatus[] = previewCatalog.map((item) => {
    const bytes = item.files.reduce((sum, f) => sum + f.bytes, 0);
    return {
      id: item.id,
      kind: item.kind,
      title: item.title,
      detail: item.detail,
      bytes,
      state: chat ? 'ready' : 'missing',
      haveBytes: chat ? bytes : 0,
      path: chat ? readyPath(item.id) : null,
      picked: false,
    };
  });

  let downloadTimer: ReturnType<typeof setInterval> | undefined;
  const answerTimers = new Map<string, ReturnType<typeof setTimeout>[]>();

  const stopDownload = () => {
    if (downloadTimer !== undefined) clearInterval(downloadTimer);
    downloadTimer = undefined;
  };

  const startDownload = (ids: string[]) => {
    stopDownload();
    let position = 0;
    let count = 0;
    downloadTimer = setInterval(() => {
      const entry = statuses.find((s) => s.id === ids[position]);
      if (!entry) {
        stopDownload();
        return;
      }
      count = Math.min(entry.bytes, count + entry.bytes / 25);
      if (count < entry.bytes) {
        const p: Progress = {
          id: entry.id,
          state: 'downloading',
          received: Math.round(count),
          total: entry.bytes,
          speed: 48_000_000,
          message: null,
        };
        emit('download', p);
        return;
      }
      entry.state = 'ready';
      entry.haveBytes = entry.bytes;
      entry.path = readyPath(entry.id);
      emit('download', {
        id: entry.id,
        state: 'done',
        received: entry.bytes,
        total: entry.bytes,
        speed: 0,
        message: null,
      } satisfies Progress);
      position += 1;
      count = 0;
    }, 120);
  };

  const answer = query.get('answer') === 'failed' ? recordedFailedAnswer : recordedAnswer;
  const replay = (id: string) => {
    const delays = replayDelays(answer);
    const timers = answer.map((event, i) => setTimeout(() => emit('core', { ...event, id } as CoreEvent), delays[i]));
    answerTimers.set(id, [...(answerTimers.get(id) ?? []), ...timers]);
  };

  const cancelAnswer = (id: string) => {
    for (const t of answerTimers.get(id) ?? []) clearTimeout(t);
    answerTimers.delete(id);
    emit('core', { ev: 'error', id, cancelled: true, message: '멈췄어요.' } satisfies CoreEvent);
  };

  const coreSend = async (request: { op: string; id?: string }) => {
    if (request.op === 'ask') replay(request.id ?? '');
    else if (request.op === 'cancel') cancelAnswer(request.id ?? '');
    else if (request.op === 'tools')
      emit('core', { ev: 'tools', tools: previewTools.map((t) => ({ ...t })) } satisfies CoreEvent);
  };

  const appInfo: AppInfo = {
    version: '0.1.1 (미리보기)',
    os: 'browser',
    dataDir,
    modelsDir: `${dataDir}\\models`,
    knowledgeDir: null,
    llamaServer: null,
    core: null,
    catalogVersion: 'pc-models-3',
    // Its update check says the same.
    updates: false,
    settingsSetAside: null,
  };

  const systemSpec: SystemSpec = {
    spec: {
      os: 'Windows 11 Pro',
      cpu: 'Intel Core i7-12700',
      cores: 20,
      ramBytes: 34_359_738_368,
      gpus: [{ name: 'NVIDIA GeForce RTX 2080', memoryBytes: 8_589_934_592 }],
      unifiedMemory: false,
      diskFreeBytes: 120_000_000_000,
    },
    recommendation: {
      tier: 'light',
      reason:
        '그래픽 메모리 9 GB · RAM 34 GB라서 가벼운 모델을 추천해요. 표준 모델은 그래픽 메모리 16 GB 이상이 필요해요.',
      needBytes: 8_605_288_960,
      diskOk: true,
    },
  };

  return {
    inShell: false,
    appInfo: async () => ({ ...appInfo }),
    getSettings: async () => {
      if (bootFailures > 0) {
        bootFailures -= 1;
        throw new Error('mock: get_settings');
      }
      return { ...settings };
    },
    updateSettings: async (patch) => {
      settings = { ...settings, ...patch };
      return { ...settings };
    },
    systemSpec: async () => {
      await sleep(700);
      return structuredClone(systemSpec);
    },
    modelsStatus: async () => statuses.map((s) => ({ ...s })),
    downloadModels: async (ids) => startDownload(ids),
    cancelDownload: async () => {
      stopDownload();
      emit('download', {
        id: '',
        state: 'cancelled',
        received: 0,
        total: 0,
        speed: 0,
        message: null,
      } satisfies Progress);
    },
    useModelFile: async () => undefined,
    engineStart: async () => {
      setTimeout(() => emit('core', { ev: 'ready', info: { modelFile: 'google_gemma-4-E4B-it-Q4_K_M.gguf' } }), 800);
    },
    ask: (id, question, history) => coreSend({ op: 'ask', id, ...{ question, history } }),
    cancel: (id) => coreSend({ op: 'cancel', id }),
    tools: () => coreSend({ op: 'tools' }),
    updateCheck: async (): Promise<UpdateInfo> => ({ enabled: false, available: false, version: null, notes: null }),
    updateInstall: async () => {
      throw new Error('mock: update_install');
    },
    pick: async (_options: PickOptions) => null,
    openUrl: async (url) => {
      window.open(url, '_blank', 'noopener,noreferrer');
    },
    onCore: (handler) => listen('core', handler as Handler),
    onDownload: (handler) => listen('download', handler as Handler),
  };
}

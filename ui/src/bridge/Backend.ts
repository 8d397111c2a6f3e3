// `backend`: the page's only way to the shell; in an ordinary browser the preview answers instead.
import type { Backend, CoreEvent, Exchange, PickOptions, Progress, Settings } from './Types';
import { createPreviewBackend } from '../preview/PreviewBackend';

// Fixed once at load: true when the shell injected its bridge object.
export const inShell: boolean = typeof window !== 'undefined' && window.__KOVARI_BRIDGE__ !== undefined;

const call = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
  (await import('./shell/Invoke')).invoke<T>(command, args);

async function subscribe<T>(event: string, handler: (payload: T) => void) {
  return (await import('./shell/Events')).listen<T>(event, handler);
}

export function createShellBackend(): Backend {
  return {
    inShell: true,
    appInfo: () => call('app_info'),
    getSettings: () => call('get_settings'),
    updateSettings: (patch: Partial<Settings>) => call('update_settings', { patch }),
    systemSpec: () => call('system_spec'),
    modelsStatus: () => call('models_status'),
    downloadModels: (ids: string[]) => call('download_models', { ids }),
    cancelDownload: () => call('cancel_download'),
    useModelFile: (id: string, path: string) => call('use_model_file', { id, path }),
    engineStart: () => call('engine_start'),
    ask: (id: string, question: string, history: Exchange[]) =>
      call('core_send', { request: { op: 'ask', id, question, history } }),
    cancel: (id: string) => call('core_send', { request: { op: 'cancel', id } }),
    tools: () => call('core_send', { request: { op: 'tools' } }),
    updateCheck: () => call('update_check'),
    updateInstall: () => call('update_install'),
    pick: async (options: PickOptions) => (await import('./shell/Dialog')).openDialog(options),
    openUrl: async (url: string) => (await import('./shell/Opener')).openExternal(url),
    onCore: (handler: (e: CoreEvent) => void) => subscribe('core', handler),
    onDownload: (handler: (p: Progress) => void) => subscribe('download', handler),
  };
}

export const backend: Backend = inShell
  ? createShellBackend()
  : createPreviewBackend(typeof location !== 'undefined' ? location.search : '');

// A stand-in for the desktop shell's bridge, injected before the page's scripts run, so a test can
// feed the page any Core event (window.__core(event)) and see which requests it sent (window.__sent).
// `options.info` and `options.model` change what app_info and models_status give.
export function installFakeShell(options = {}) {
  const listeners = new Map();
  const emit = (name, payload) => {
    for (const h of [...(listeners.get(name) ?? [])]) h(payload);
  };
  const settings = {
    firstRunDone: true,
    tier: 'default',
    modelsDir: '',
    modelFiles: {},
    knowledgeDir: '/kb',
    theme: 'night',
    copyGuardOff: false,
    gpuLayers: null,
  };
  const info = {
    version: '0.1.1',
    os: 'linux',
    dataDir: '/data',
    modelsDir: '/data/models',
    knowledgeDir: '/kb',
    llamaServer: '/usr/bin/llama-server',
    core: '/usr/bin/kovari-pc',
    catalogVersion: 'pc-models-3',
    ...options?.info,
  };
  const model = {
    id: 'default',
    kind: 'answer',
    title: '표준',
    detail: '',
    bytes: 1,
    state: 'ready',
    haveBytes: 1,
    path: '/m',
    picked: false,
    ...options?.model,
  };
  window.__sent = [];
  const replies = {
    app_info: () => info,
    get_settings: () => settings,
    update_settings: (a) => Object.assign(settings, a.patch),
    models_status: () => [model],
    engine_start: () => {
      setTimeout(() => emit('core', { ev: 'ready' }), 10);
      return null;
    },
    core_send: (a) => {
      window.__sent.push(a.request);
      if (a.request.op === 'tools') setTimeout(() => emit('core', { ev: 'tools', tools: [] }), 0);
      return null;
    },
    update_check: () => ({ enabled: false, available: false, version: null, notes: null }),
  };
  window.__core = (e) => emit('core', e);
  window.__KOVARI_BRIDGE__ = {
    invoke: async (command, args) => {
      const reply = replies[command];
      if (!reply) throw new Error(`${command} 없음`);
      return reply(args);
    },
    listen: async (name, handler) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return () => listeners.get(name).delete(handler);
    },
  };
}

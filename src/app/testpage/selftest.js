// Test-only page of kovari-desktop-selftest: drives the real bridge and reports what it saw.
const bridge = window.__KOVARI_BRIDGE__;
const out = document.getElementById('out');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const refusal = async (promise) => {
  try {
    await promise;
    return 'accepted';
  } catch (error) {
    return String(error);
  }
};

async function run() {
  const report = { bridge: typeof bridge };
  const [appInfo, settings] = await Promise.all([bridge.invoke('app_info', {}), bridge.invoke('get_settings', {})]);
  report.appInfo = appInfo;
  report.appInfoKeys = Object.keys(appInfo);
  report.settings = settings;
  out.textContent = JSON.stringify(appInfo, null, 2);
  const events = [];
  // The first events only: a Core that floods must not make this page hoard them.
  await bridge.listen('core', (payload) => events.length < 100 && events.push(payload));
  await bridge.invoke('core_send', { request: { op: 'tools' } });
  // Waits for the fake Core's answer; the bound only catches a hang.
  for (let i = 0; i < 2400 && !events.some((e) => e.ev === 'got'); i++) await sleep(50);
  report.events = events;
  report.refused = {};
  for (const command of ['dialog_save', 'window_set_title', 'updater_check']) {
    report.refused[command] = await refusal(bridge.invoke(command, {}));
  }
  report.openFile = await refusal(bridge.invoke('open_url', { url: 'file:///etc/passwd' }));
  report.badCommand = await refusal(bridge.invoke('core_send', { request: { op: 'stop' } }));
  report.keyless = await window.webkit.messageHandlers.kovari.postMessage(
    JSON.stringify({ command: 'app_info', args: {} }),
  );
  location.href = 'http://127.0.0.1:8123/';
  await sleep(700);
  report.location = location.href;
  report.secure = window.isSecureContext;
  report.styled = getComputedStyle(document.body).color;
  return report;
}

// The pointer test (pointer-pacing.sh) opens this page as index.html?pacing, the menu test
// (page-menu.sh) as index.html?menu, the painting test (window-paints.sh) as index.html?paint:
// their own checks run instead.
if (location.search === '?pacing') {
  import('/pacing.js');
} else if (location.search === '?menu') {
  import('/menu.js');
} else if (location.search === '?paint') {
  import('/paint.js');
} else {
  run()
    .catch((error) => ({ error: String(error) }))
    .then((report) => sleep(800).then(() => bridge.invoke('selftest_done', report)));
}

// Test-only: how a real-window test's page and its driver take turns. The page tells the driver the
// step it reached through the stand-in Core's input, and goes on when the Core answers.
const bridge = window.__KOVARI_BRIDGE__;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Waits on a condition; the bound only catches a hang.
export const until = async (what) => {
  for (let i = 0; i < 2400; i++) {
    if (what()) return true;
    await sleep(50);
  }
  return false;
};
// A function that tells the driver a step and waits until it answers through the Core.
export const driver = async () => {
  let answers = 0;
  await bridge.listen('core', (payload) => payload.ev === 'go' && answers++);
  return async (name) => {
    const seen = answers;
    await bridge.invoke('core_send', { request: { op: 'tools', step: name } });
    if (!(await until(() => answers > seen))) throw new Error('no answer from the driver after ' + name);
  };
};
// Sends the page's report and closes the window; a failure becomes the report's error.
export const report = (run) =>
  run()
    .catch((error) => ({ error: String(error) }))
    .then((found) => bridge.invoke('selftest_done', found));

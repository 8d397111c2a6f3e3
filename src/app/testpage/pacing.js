// Test-only checks of the pointer test (pointer-pacing.sh), run by the test page opened as
// index.html?pacing: records where the pointer's motions and presses reach the page while the
// test's driver moves the pointer, and reports them. Screen and page coordinates are one: the window
// sits at the screen's top left. The page and the driver take turns (steps.js).
import { driver, report as send, until } from '/steps.js';

const moves = [];
const downs = [];
addEventListener('pointermove', (event) => moves.push([event.clientX, event.clientY]), { passive: true });
addEventListener('pointerdown', (event) => downs.push([event.clientX, event.clientY]), { passive: true });
const lastAt = (x, y) => moves.length > 0 && moves[moves.length - 1][0] === x && moves[moves.length - 1][1] === y;

async function run() {
  const report = {};
  const step = await driver();
  // 1. The pointer comes to rest at (100, 100).
  await step('ready');
  report.rested = await until(() => lastAt(100, 100));
  // 2. It sweeps to (300, 250) in small steps and stops there: the page ends where it stopped.
  let since = moves.length;
  await step('rested');
  report.swept = await until(() => lastAt(300, 250));
  report.sweep = moves.slice(since);
  // 3. A press where it stopped.
  await step('swept');
  report.pressed = await until(() => downs.length > 0);
  report.downs = downs.slice();
  // 4. It sweeps out of the window and back in, stopping at (500, 400).
  since = moves.length;
  await step('pressed');
  report.back = await until(() => lastAt(500, 400));
  report.return = moves.slice(since);
  return report;
}

send(run);

// Hangul typed through ibus-hangul into the composer of the page in a real WebKitGTK view: the Enter
// that commits the last syllable sends nothing; the next Enter sends. Everything it needs is installed
// by scripts/setup.sh, so a missing piece fails the test instead of skipping it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../tools/serve.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
// A private Xvfb whose start cannot hang (xvfb-run can wait forever for its server's ready signal).
const withXvfb = join(here, '..', '..', 'scripts', 'with-xvfb.sh');

function missingPieces() {
  const tools = ['Xvfb', 'xauth', 'mcookie', 'dbus-run-session', 'ibus-daemon', 'ibus', 'xdotool', 'gsettings'];
  const missing = tools.filter((t) => spawnSync('sh', ['-c', `command -v ${t}`]).status !== 0);
  try {
    execFileSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1')"], { stdio: 'ignore' });
  } catch {
    missing.push('WebKitGTK for Python');
  }
  if (!existsSync('/usr/share/ibus/component/hangul.xml')) missing.push('ibus-hangul');
  // Without GTK's ibus module the view falls back to GTK's own input and ibus never sees a key.
  const gtkIbus = spawnSync('sh', ['-c', 'ls /usr/lib/*/gtk-3.0/3.0.0/immodules/im-ibus.so']).status === 0;
  if (!gtkIbus) missing.push("GTK's ibus input module (ibus-gtk3)");
  return missing;
}

test('Hangul composition in WebKitGTK: the committing Enter does not send', { timeout: 120_000 }, async () => {
  const missing = missingPieces();
  assert.deepEqual(missing, [], `missing ${missing.join(', ')}: run scripts/setup.sh`);
  const server = await startServer(join(here, '..', 'dist'));
  try {
    const url = `http://127.0.0.1:${server.address().port}/?chat`;
    // Asynchronous, so the server keeps answering while the check runs.
    const run = await new Promise((resolve) =>
      execFile(
        withXvfb,
        ['-s', '-screen 0 1180x800x24', 'dbus-run-session', '--', join(here, 'webkit', 'ime-check.sh'), url],
        { timeout: 100_000 },
        (error, stdout, stderr) => resolve({ error, stdout, stderr }),
      ),
    );
    const checks = Object.fromEntries(
      run.stdout
        .split('\n')
        .filter((l) => l.startsWith('{'))
        .map((l) => JSON.parse(l))
        .map((c) => [c.check, c]),
    );
    assert.ok(checks.typed, `no report from the WebKitGTK check: ${run.error ?? ''}\n${run.stderr.slice(-2000)}`);
    const log = run.stderr.slice(-2000);
    assert.deepEqual(checks.typed, { check: 'typed', value: '안녕', turns: 0 }, log);
    assert.deepEqual(checks['first-enter'], { check: 'first-enter', value: '안녕', turns: 0 }, log);
    assert.deepEqual(checks['second-enter'], { check: 'second-enter', value: '', turns: 1 }, log);
  } finally {
    server.close();
  }
});

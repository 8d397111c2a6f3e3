// What the page shows in a real WebKitGTK view (the engine of the desktop window), under Xvfb: each
// check runs in e2e/webkit/page_check.py on the built page, with the stand-in shell where it needs
// one, and reports what it measured on screen. Everything it needs is installed by scripts/setup.sh,
// so a missing piece fails the test instead of skipping it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../tools/serve.mjs';
import { installFakeShell } from './fakeShell.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
// A private Xvfb whose start cannot hang (xvfb-run can wait forever for its server's ready signal).
const withXvfb = join(here, '..', '..', 'scripts', 'with-xvfb.sh');
let server;
let origin;
let scratch;

before(async () => {
  const missing = ['Xvfb', 'xauth', 'mcookie'].filter((t) => spawnSync('sh', ['-c', `command -v ${t}`]).status !== 0);
  try {
    execFileSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1')"], { stdio: 'ignore' });
  } catch {
    missing.push('WebKitGTK for Python');
  }
  assert.deepEqual(missing, [], `missing ${missing.join(', ')}: run scripts/setup.sh`);
  server = await startServer(join(here, '..', 'dist'));
  origin = `http://127.0.0.1:${server.address().port}`;
  scratch = mkdtempSync(join(tmpdir(), 'kovari-webkit-'));
});
after(() => {
  server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Waiting on conditions (never a fixed time), and what the checks measure.
const prelude = `
const until = async (what, probe, ms = 60000) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('gave up waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
// The lines a piece of text is drawn on (the distinct tops of its rectangles).
const linesOf = (node, start, end) => {
  const range = document.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
};
// Each match of the pattern in the text under root that a line break splits.
const split = (root, pattern) => {
  const out = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode())
    for (const m of n.data.matchAll(pattern)) if (linesOf(n, m.index, m.index + m[0].length) > 1) out.push(m[0]);
  return out;
};
const type = async (text) => {
  const input = await until('the composer', () => document.querySelector('.composer-input'));
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await frames();
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await frames();
};
const ask = async (text) => {
  await until('the engine to be ready', () => document.querySelector('.composer-send')?.dataset.tip === '보내기');
  const before = window.__sent.filter((r) => r.op === 'ask').length;
  await type(text);
  await until('the question to go out', () => window.__sent.filter((r) => r.op === 'ask').length > before);
  return window.__sent.filter((r) => r.op === 'ask').at(-1).id;
};
const openSettings = async () => {
  [...document.querySelectorAll('.tool-btn')].find((b) => b.textContent.includes('설정')).click();
  return until('the engine section', () => document.getElementById('settings-engine'));
};
`;

// Runs one check in a WebKitGTK view of the given size and gives what it returned.
async function inWebKit(name, { query = '', size = '1180x800', shell = null, body }) {
  const check = join(scratch, `${name}.js`);
  writeFileSync(check, prelude + body);
  const args = [join(here, 'webkit', 'page_check.py'), `${origin}/${query}`, size, check];
  if (shell) {
    const script = join(scratch, `${name}-shell.js`);
    writeFileSync(script, `(${installFakeShell})(${JSON.stringify(shell)});`);
    args.push(script);
  }
  const run = await new Promise((resolve) =>
    execFile(
      withXvfb,
      ['-s', `-screen 0 ${size}x24`, '/usr/bin/python3', ...args],
      { timeout: 150_000 },
      (error, stdout, stderr) => resolve({ error, stdout, stderr }),
    ),
  );
  const line = run.stdout.split('\n').find((l) => l.startsWith('{'));
  assert.ok(line, `no report from the WebKitGTK check ${name}: ${run.error ?? ''}\n${run.stderr.slice(-2000)}`);
  return JSON.parse(line);
}

// Guards "16 / GB" split over two lines and the first step's button half below the window's edge.
test(
  'first run: figures stay with their units, and the step button is on screen at 1180×800',
  { timeout: 400_000 },
  async () => {
    for (const size of ['1180x800', '760x800', '560x800']) {
      const seen = await inWebKit(`firstrun-${size}`, {
        size,
        body: `
        (await until('the brand screen', () => document.querySelector('.brand-moment'))).click();
        await until('the recommendation', () => document.querySelector('.tier-option') && document.querySelector('.spec-list'));
        await frames();
        const button = document.querySelector('.prep-primary').getBoundingClientRect();
        return {
          split: split(document.body, /\\d+(?:\\.\\d+)? [KMGT]B/g),
          button: { top: button.top, bottom: button.bottom },
          height: innerHeight,
          text: document.body.innerText,
        };`,
      });
      assert.deepEqual(seen.split, [], size);
      assert.ok(seen.button.top >= 0 && seen.button.bottom <= seen.height, `${size}: ${JSON.stringify(seen)}`);
      assert.ok(seen.text.includes('그래픽 카드') && !seen.text.includes('그래픽카드'), seen.text);
    }
  },
);

const failure =
  'llama-server가 시작하자마자 멈췄어요: main: error: could not bind HTTP server socket, hostname: 127.0.0.1, port: 39121 · ' +
  'common_init_from_params: failed to load model · 로그의 마지막 줄을 확인해 주세요.';

test(
  'chat: a cut answer keeps no empty item, the warning stands beside its text, a failed restart shows in the settings',
  { timeout: 200_000 },
  async () => {
    const seen = await inWebKit('chat', {
      size: '760x800',
      shell: {},
      body: `
      const first = await ask('목록을 보여 주세요');
      window.__core({ ev: 'token', id: first, text: '순서예요.\\n\\n- 버킷을 만들어요\\n- ' });
      await frames();
      window.__core({ ev: 'error', id: first, cancelled: true, message: '멈췄어요.' });
      await until('the stopped answer', () => document.querySelector('.answer-stopped'));
      const items = [...document.querySelectorAll('.turn li')].map((li) => li.textContent);

      const second = await ask('다시');
      window.__core({ ev: 'error', id: second, message: ${JSON.stringify(failure)}, engine: 'stopped', restart: 'failed' });
      const row = await until('the failure', () => document.querySelector('.answer-failure'));
      await frames();
      const icon = row.querySelector('.icon').getBoundingClientRect();
      const textNode = row.querySelector(':scope > span').firstChild;
      const range = document.createRange();
      range.setStart(textNode, 0);
      range.setEnd(textNode, 1);
      const firstChar = range.getBoundingClientRect();
      const lines = linesOf(textNode, 0, textNode.data.length);

      await openSettings();
      const status = [...document.querySelectorAll('#settings-engine dt')].find((d) => d.textContent === '상태');
      return {
        items,
        icon: { top: icon.top, bottom: icon.bottom, right: icon.right },
        firstChar: { top: firstChar.top, bottom: firstChar.bottom, left: firstChar.left },
        lines,
        status: status.nextElementSibling.textContent,
      };`,
    });
    assert.deepEqual(seen.items, ['버킷을 만들어요']);
    assert.ok(seen.lines > 1, `the message should wrap at this width: ${JSON.stringify(seen)}`);
    // Guards the icon alone on a line above its text: it stands beside the text's first line, to its left.
    assert.ok(seen.icon.right <= seen.firstChar.left + 1, JSON.stringify(seen));
    assert.ok(seen.icon.top < seen.firstChar.bottom && seen.icon.bottom > seen.firstChar.top, JSON.stringify(seen));
    assert.equal(seen.status, `시작하지 못했어요 · ${failure}`);
  },
);

// Also guards a tool's output in the record broken inside its words, and a cut answer that looked finished.
test('the rewrite diff wraps between tokens, never inside one such as --bucket', { timeout: 200_000 }, async () => {
  const command =
    'aws s3api put-bucket-lifecycle-configuration --bucket team-access-logs-2026 --lifecycle-configuration file://lifecycle.json --expected-bucket-owner 111122223333';
  const seen = await inWebKit('diff', {
    size: '1180x800',
    shell: {},
    body: `
      const id = await ask('수명 주기');
      window.__core({ ev: 'token', id, text: '명령이에요.' });
      const diff = [
        { kind: 'removed', text: ${JSON.stringify(command.replace('--expected', '--expected-owner'))} },
        { kind: 'added', text: ${JSON.stringify(command)} },
      ];
      window.__core({ ev: 'step', id, step: { id: 1, title: '고쳤어요', kind: 'info', diff } });
      const output = 'aws: error: argument --lifecycle-configuration: expected one argument\\n' + ${JSON.stringify(command)};
      window.__core({ ev: 'step', id, step: { id: 2, title: 'AWS CLI 실패', kind: 'failed', detail: output } });
      window.__core({ ev: 'sources', id, sources: [{ title: 'S3 API' }] });
      window.__core({ ev: 'done', id, seconds: 1, cut: true });
      (await until('the proof line', () => document.querySelector('.proof'))).click();
      const rows = await until('the diff', () => {
        const found = document.querySelectorAll('aside.inspector .diff-line');
        return found.length === 2 && found;
      });
      await frames();
      const shown = [...rows].map((row) => row.querySelector('[aria-hidden="true"]'));
      const detail = document.querySelector('aside.inspector .step-detail');
      return {
        split: [...shown, detail].flatMap((el) => split(el, /--[a-z-]+|file:\\/\\/[a-z.]+|\\d{12}/g)),
        detailLines: Math.round(detail.getBoundingClientRect().height / parseFloat(getComputedStyle(detail).lineHeight)),
        cut: document.querySelector('.answer-cut')?.textContent,
        proof: document.querySelector('.proof').textContent,
        lines: shown.map((el) => new Set([...el.getClientRects()].map((r) => Math.round(r.top))).size + Math.round(el.getBoundingClientRect().height / 20)),
        text: shown.map((el) => el.textContent),
      };`,
  });
  assert.ok(
    seen.lines.every((n) => n > 2),
    `the rows should wrap at this width: ${JSON.stringify(seen)}`,
  );
  assert.ok(seen.detailLines > 2, `the output should wrap at this width: ${JSON.stringify(seen)}`);
  assert.deepEqual(seen.split, []);
  assert.ok(seen.text[1].endsWith(command), JSON.stringify(seen));
  assert.equal(seen.cut, '답이 너무 길어서 여기까지만 보여 드려요.');
  assert.equal(seen.proof, '출처 1건 · 길어서 끊긴 답 · 이 기기에서 만듦');
});

test(
  'a build run where it was built: Enter without a model says why, the engine help does not speak of a package',
  { timeout: 200_000 },
  async () => {
    const seen = await inWebKit('source-build', {
      shell: { info: { llamaServer: null, installed: false }, model: { state: 'missing', haveBytes: 0, path: null } },
      body: `
      await until('the missing-model screen', () => document.body.innerText.includes('모델이 아직 없어요'));
      await type('버킷 만드는 법');
      const refused = await until('the reason', () => document.querySelector('.composer-refused'));
      const reason = refused.textContent;
      await openSettings();
      return { reason, sent: window.__sent.filter((r) => r.op === 'ask').length, engine: document.getElementById('settings-engine').innerText };`,
    });
    assert.equal(seen.reason, '모델이 아직 없어서 보낼 수 없어요. 먼저 모델을 준비해 주세요.');
    assert.equal(seen.sent, 0);
    assert.ok(seen.engine.includes('소스에서 빌드한 앱에는 llama-server가 함께 빌드되지 않아요.'), seen.engine);
    assert.ok(!seen.engine.includes('이 패키지에는'), seen.engine);
  },
);

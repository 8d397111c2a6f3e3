// The page in chromium on the shell's real command logic: first run from an empty data folder to an
// answered question, then the settings change the theme and restart the engine. Run by
// full-stack.sh, which starts the servers and passes their addresses in the environment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';

const env = process.env;
const long = { timeout: 90_000 };

// The stand-in llama-server's starts so far (one per server: the text model and the embedder).
function llamaStarts() {
  if (!existsSync(env.LLAMA_RECORD)) return [];
  return readFileSync(env.LLAMA_RECORD, 'utf8')
    .split('\n')
    .filter((line) => line.startsWith('{"argv"'))
    .map((line) => JSON.parse(line));
}

// A process that exited but was not reaped yet (a zombie) counts as stopped.
const alive = (pid) => {
  const stat = `/proc/${pid}/stat`;
  if (!existsSync(stat)) return false;
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(stat, 'utf8'));
  } catch {
    return false;
  }
};

function savedSettings() {
  return JSON.parse(readFileSync(join(env.DATA_DIR, 'settings.json'), 'utf8'));
}

const shot = (page, name) => page.screenshot({ path: join(env.SHOTS, `${name}.png`) });

async function until(what, check, ms = 30_000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The turn's sources and the code block's verdict, as the Core gave them: the sources come from the
// downloaded knowledge folder, the verdict from the real tool (its level depends on what that tool
// can reach on this machine, e.g. terraform's provider cache).
async function checkProof(page) {
  const events = await page.evaluate(() => window.__coreEvents);
  const sources = events.filter((e) => e.ev === 'sources').flatMap((e) => e.sources);
  const verdicts = events.filter((e) => e.ev === 'verified').map((e) => e.result);
  assert.ok(sources.length > 0, 'the Core sent sources');
  assert.ok(sources.some((s) => /aws_s3_bucket/.test(JSON.stringify(s))), 'a source is about aws_s3_bucket');
  assert.ok(verdicts.length > 0, 'the Core checked the code block');
  const verdict = verdicts.at(-1);
  await page.waitForSelector('.sources');
  assert.equal(await page.locator('.sources summary').last().textContent(), `출처 ${sources.length}건 펼쳐 보기`);
  await page.waitForSelector(`.code .badge-${verdict.level}`);
  await page.click('.sources summary');
  await shot(page, '06b-sources');
  console.log(`# verdict: ${verdict.level}`);
}

test('a new user prepares the models, asks a question and changes the settings', async () => {
  const browser = await launchChromium(env);
  try {
    const context = await browser.newContext({ viewport: { width: 1180, height: 800 }, colorScheme: 'dark' });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(env.ORIGIN);
    // Every Core event the page receives, to hold the rendered turn against what the Core said.
    await page.evaluate(() => {
      window.__coreEvents = [];
      return window.__KOVARI_BRIDGE__.listen('core', (e) => window.__coreEvents.push(e));
    });

    // The brand screen, then step 1: the machine's facts and the tier choice.
    await page.waitForSelector('.brand-moment');
    await page.waitForTimeout(1300);
    await shot(page, '01-brand');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.spec-list', long);
    const spec = await page.locator('.spec-list').textContent();
    for (const row of ['운영체제', 'CPU', '메모리(RAM)', '그래픽 카드', '남은 공간']) assert.ok(spec.includes(row), `${row} in ${spec}`);
    await page.click('.tier-option:has(input[value="light"])');
    await until('the tier to be saved', () => existsSync(join(env.DATA_DIR, 'settings.json')) && savedSettings().tier === 'light');
    await shot(page, '02-pc-check');
    await page.click('text=이 모델로 준비하기');

    // Step 2: the three items download with progress and are verified.
    await page.waitForSelector('text=2/2 · 모델 받기');
    const cards = await page.locator('.model-card .model-title').allTextContents();
    assert.deepEqual(cards, ['가벼운 모델 · 시험', '출처 찾기 모델 · 시험', '지식베이스 · 시험']);
    await page.click('.prep-primary');
    await page.waitForSelector('.download-line:has-text("%")', long);
    await shot(page, '03-downloading');
    await page.waitForSelector('.prep-primary:has-text("시작하기")', long);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.sr-only[role="status"]')].some((e) => e.textContent.includes('모델을 다 받았어요')),
    );
    assert.equal(await page.locator('.model-state.is-ready').count(), 3);
    await shot(page, '04-downloaded');
    const models = join(env.DATA_DIR, 'models');
    for (const file of ['test-light/light.gguf', 'test-embedder/embedder.gguf', 'test-kb/infra.sqlite',
      'test-kb/infra_vectors.f16.npy', 'test-kb/NOTICE.txt']) {
      assert.ok(existsSync(join(models, file)), `${file} is in the models folder`);
    }
    assert.ok(!existsSync(join(models, 'test-default')), 'the other tier is not downloaded');

    // "시작하기" reaches the main screen, which starts the engine.
    await page.click('.prep-primary:has-text("시작하기")');
    await page.waitForSelector('.toolbar');
    await page.waitForFunction(() => document.querySelector('.composer-send')?.dataset.tip === '보내기', null, long);
    assert.equal(savedSettings().firstRunDone, true);
    const firstStart = llamaStarts().map((start) => start.argv);
    assert.equal(firstStart.length, 2, 'the text model and the embedder run');
    assert.ok(firstStart.flat().some((arg) => arg.endsWith('light.gguf')), 'the chosen tier is the text model');
    assert.ok(firstStart.flat().some((arg) => arg.endsWith('embedder.gguf')), 'the embedder runs');
    // The Core opened the downloaded knowledge folder (its build name comes from the fixture).
    const ready = (await page.evaluate(() => window.__coreEvents)).find((e) => e.ev === 'ready');
    assert.equal(ready?.info?.kbVersion, 'sample-2026.01');
    assert.equal(ready?.info?.modelFile, 'light.gguf');
    await shot(page, '05-main-ready');

    // A question is answered: the turn shows the answer, its code block and the Core's proof.
    await page.fill('.composer-input', 'Terraform으로 S3 버킷을 만드는 법');
    await page.press('.composer-input', 'Enter');
    await page.waitForSelector('.code', long);
    await page.waitForFunction(() => document.querySelector('.composer-send')?.dataset.tip === '보내기', null, long);
    const answer = await page.locator('.answer').last().textContent();
    assert.match(answer, /aws_s3_bucket/);
    assert.match(await page.locator('.code').first().textContent(), /kovari-example-logs/);
    await shot(page, '06-answer');
    await checkProof(page);

    // Settings: the dawn theme is applied and saved; the engine restarts.
    await page.click('.tool-btn:has-text("설정")');
    await page.waitForSelector('.settings-title');
    await page.click('text=새벽 · 밝은 화면');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dawn');
    await until('the theme to be saved', () => savedSettings().theme === 'dawn');
    await page.locator('#settings-engine').scrollIntoViewIfNeeded();
    await page.waitForSelector('#settings-engine >> text=준비됐어요');
    await shot(page, '07-settings-dawn');
    await page.click('#settings-engine >> text=엔진 다시 시작');
    await until('a second engine start', () => llamaStarts().length === 4, 60_000);
    await page.waitForSelector('#settings-engine >> text=준비됐어요', long);
    // The restart stopped the first engine's servers rather than leaving them running.
    const [oldText, oldEmbedder] = llamaStarts().map((start) => start.pid);
    await until('the first servers to stop', () => !alive(oldText) && !alive(oldEmbedder));
    await shot(page, '08-engine-restarted');
    await page.click('text=대화로 돌아가기');
    await page.waitForFunction(() => document.querySelector('.composer-send')?.dataset.tip === '보내기', null, long);
    await shot(page, '09-main-dawn');
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

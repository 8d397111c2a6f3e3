// A llama-server that stops under the Core, in chromium through a stand-in shell: the failed answer offers the
// restart where the user is, questions still go out, and the settings do not call a dead engine ready.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeShell } from './fakeShell.mjs';
import { openBrowser, ready } from './helpers.mjs';

let b;
before(async () => (b = await openBrowser()));
after(async () => b?.close());

const stopped = 'llama-server가 멈췄어요. 엔진을 다시 시작해 주세요.';

test('a stopped llama-server: restart beside the answer, asking again still works, settings say stopped', async () => {
  const page = await b.page('', { width: 360, height: 760 });
  await page.context().addInitScript(installFakeShell);
  await page.reload();
  await ready(page);
  await page.fill('.composer-input', '버킷 만드는 법');
  await page.press('.composer-input', 'Enter');
  await page.waitForSelector('.composer-stop');
  // The stop button shows before the bridge has handed the ask over: wait for the request itself.
  await page.waitForFunction(() => window.__sent.some((r) => r.op === 'ask'));
  const id = await page.evaluate(() => window.__sent.filter((r) => r.op === 'ask').at(-1).id);
  await page.evaluate(([i, m]) => window.__core({ ev: 'error', id: i, message: m, engine: 'stopped' }), [id, stopped]);
  const failure = page.locator('.answer-failure');
  await failure.locator('text=엔진 다시 시작').waitFor();
  assert.ok((await failure.textContent()).includes(stopped));
  await b.shot(page, 'engine-stopped');

  // The Core starts its server again before the next answer, so asking again goes out.
  await failure.locator('text=다시 묻기').click();
  await page.waitForFunction(() => window.__sent.filter((r) => r.op === 'ask').length === 2);
  const again = await page.evaluate(() => window.__sent.filter((r) => r.op === 'ask').at(-1).id);
  await page.evaluate((i) => window.__core({ ev: 'error', id: i, message: 'x', engine: 'stopped' }), again);

  await page.click('text=설정');
  await page.waitForSelector('text=llama-server가 멈췄어요 · 다음 질문 때 다시 시작해요');
  assert.equal(await page.locator('text=준비됐어요').count(), 0);
  await page.context().close();
});

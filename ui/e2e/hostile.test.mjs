// Hostile answers in chromium through a stand-in shell: the page must stay whole and usable.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeShell } from './fakeShell.mjs';
import { openBrowser, ready } from './helpers.mjs';

let b;
before(async () => (b = await openBrowser()));
after(async () => b?.close());

async function shellPage() {
  const page = await b.page('', { width: 1180, height: 800 });
  await page.context().addInitScript(installFakeShell);
  await page.reload();
  await ready(page);
  return page;
}

const send = async (page, question) => {
  const asked = await page.evaluate(() => window.__sent.filter((r) => r.op === 'ask').length);
  await page.fill('.composer-input', question);
  await page.press('.composer-input', 'Enter');
  await page.waitForSelector('.composer-stop');
  // The stop button shows before the bridge has handed the ask over: wait for the request itself.
  await page.waitForFunction((n) => window.__sent.filter((r) => r.op === 'ask').length > n, asked);
  return page.evaluate(() => window.__sent.filter((r) => r.op === 'ask').at(-1).id);
};

// A list nested 450 levels deep (about 100 KB of tab indentation) and an event with "sources": null
// once blanked the answer for good: the stop button stayed and Enter no longer sent.
test('a list nested 450 levels deep and a malformed event leave the page whole', async () => {
  const page = await shellPage();
  const id = await send(page, '깊은 목록을 보여 주세요');
  const nested = Array.from({ length: 450 }, (_, i) => `${'\t'.repeat(i)}- 항목 ${i}`).join('\n');
  await page.evaluate(
    ({ id, nested }) => {
      window.__core({ ev: 'stage', id, stage: 'write', text: '답을 쓰고 있어요' });
      for (let i = 0; i < nested.length; i += 400) window.__core({ ev: 'token', id, text: nested.slice(i, i + 400) });
      window.__core({
        ev: 'token',
        id,
        text: '\n\n끝났어요. [링크](javascript:alert(1)) <img src=x onerror=alert(1)>',
      });
      window.__core({ ev: 'sources', id, sources: null });
      window.__core({ ev: 'done', id, seconds: 2 });
    },
    { id, nested },
  );
  await page.waitForSelector('.composer-send');
  const answer = await page.locator('.answer').textContent();
  assert.ok(answer.includes('항목 0') && answer.includes('항목 449') && answer.includes('끝났어요.'));
  assert.equal(await page.locator('.answer img').count(), 0);
  assert.equal(await page.locator('.meta-time').textContent(), '2초');
  await page.locator('.answer-body').scrollIntoViewIfNeeded();
  await b.shot(page, 'chat-hostile-nested');
  // The composer still sends.
  await send(page, '다음 질문');
  assert.equal(await page.locator('.turn').count(), 2);
  await page.context().close();
});

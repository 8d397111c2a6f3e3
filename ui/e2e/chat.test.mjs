// The chat in chromium on the preview backend: streaming, following the bottom, keys, copy guard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerOfSize } from '../bench/answer.mjs';
import { ask, askOnFakeShell, blocked, openBrowser, ready } from './helpers.mjs';

let b;
before(async () => (b = await openBrowser()));
after(async () => b?.close());

const distance = (page) =>
  page.evaluate(() => {
    const el = document.querySelector('.chat-scroll');
    return el.scrollHeight - el.scrollTop - el.clientHeight;
  });

// Scrolls the chat so that `gap` pixels remain below, and tells the view at once.
const scrollUp = (page, gap) =>
  page.evaluate((g) => {
    const el = document.querySelector('.chat-scroll');
    el.scrollTop = el.scrollHeight - el.clientHeight - g;
    el.dispatchEvent(new Event('scroll'));
  }, gap);

const answerText = (page) => page.evaluate(() => document.querySelector('.answer').textContent.length);

test('an answer streams with its stage line, revision, badge, proof line and sources', async () => {
  const page = await b.page('?chat', { width: 1180, height: 800 });
  await ask(page);
  await page.waitForSelector('.statusbar:has-text("출처 찾는 중")');
  await page.waitForSelector('.code-lang:has-text("hcl")');
  await b.shot(page, 'chat-streaming');
  await page.waitForSelector('.statusbar-verify');
  await page.waitForSelector('.badge-fixedAndPassed', { timeout: 20_000 });
  await page.waitForSelector('.meta-time');
  assert.equal(await page.locator('.statusbar').count(), 0);
  assert.equal(await page.locator('.meta-time').textContent(), '22초');
  assert.equal(
    await page.locator('.proof span').first().textContent(),
    '출처 6건 · 1회 고쳐서 terraform 통과 · 이 기기에서 만듦',
  );
  assert.equal(await page.locator('.sources summary').textContent(), '출처 6건 펼쳐 보기');
  assert.equal(await page.locator('.md-table').count(), 1);
  assert.equal(await page.locator('.md-link').count(), 1);
  await b.shot(page, 'chat-done');
  await page.click('.proof');
  await page.waitForSelector('aside.inspector .diff');
  assert.equal(await page.locator('.step').count(), 5);
  assert.equal(
    await page.locator('.inspector-note').textContent(),
    '문법과 스키마를 확인했어요. 실제 AWS 계정에 적용한 결과는 아니에요.',
  );
  await page.locator('aside.inspector .diff').scrollIntoViewIfNeeded();
  await b.shot(page, 'inspector-record');
  // A new question switches the open record to the new turn.
  await ask(page, '두 번째 질문이에요');
  await page.waitForSelector('.inspector-question:has-text("두 번째 질문이에요")');
  await page.click('.composer-stop');
  assert.deepEqual(await blocked(page), []);
  await page.context().close();
});

test('new tokens follow the bottom at 79 px but not at 80 px', async () => {
  const page = await b.page('?chat', { width: 1180, height: 600 });
  await ask(page);
  // Measure on the repaired version, which only grows (the revision empties the first one).
  await page.waitForSelector('.statusbar:has-text("오류를 고쳐서")');
  await page.waitForFunction(() => {
    const el = document.querySelector('.chat-scroll');
    return el.scrollHeight - el.clientHeight > 300;
  });
  await scrollUp(page, 79);
  let before = await answerText(page);
  await page.waitForFunction((n) => document.querySelector('.answer').textContent.length > n, before);
  assert.ok((await distance(page)) < 2, 'followed the bottom');

  await scrollUp(page, 80);
  before = await answerText(page);
  await page.waitForFunction((n) => document.querySelector('.answer').textContent.length > n + 20, before);
  assert.ok((await distance(page)) >= 80, 'stayed where the reader left it');
  await page.click('.composer-stop');
  await page.context().close();
});

test('composer keys: Shift+Enter breaks lines, grows to 200 px; Enter on blank sends nothing; IME Enter ignored', async () => {
  const page = await b.page('?chat');
  await ready(page);
  const input = page.locator('.composer-input');
  await input.focus();
  await page.keyboard.press('Enter');
  assert.equal(await input.inputValue(), '');
  assert.equal(await page.locator('.turn').count(), 0);
  const start = await input.evaluate((el) => el.offsetHeight);
  for (let i = 0; i < 12; i++) {
    await page.keyboard.type(`줄 ${i}`);
    await page.keyboard.press('Shift+Enter');
  }
  assert.equal((await input.inputValue()).split('\n').length, 13);
  assert.equal(await input.evaluate((el) => el.offsetHeight), 200);
  await input.fill('짧은 질문');
  assert.equal(await input.evaluate((el) => el.offsetHeight), start);

  // Enter while a Hangul composition is open, and the Enter right after compositionend, send nothing.
  // (e2e/webkit-ime.test.mjs checks the same with a real input method in WebKitGTK.)
  await input.evaluate((el) => {
    el.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true }),
    );
    el.dispatchEvent(new CompositionEvent('compositionend', { data: '문', bubbles: true }));
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    el.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', bubbles: true }));
  });
  await page.waitForTimeout(100);
  assert.equal(await page.locator('.turn').count(), 0);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.turn');
  assert.equal(await input.inputValue(), '');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.answer-stopped');
  assert.equal(await page.locator('.meta-time').count(), 0);
  await page.context().close();
});

test('examples fill the composer without sending; a crisis question shows the notice and still answers', async () => {
  const page = await b.page('?chat');
  await ready(page);
  await page.click('.example >> nth=1');
  assert.equal(await page.locator('.composer-input').inputValue(), 'HPA가 unknown으로 떠요');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'composer-input');
  assert.equal(await page.locator('.turn').count(), 0);
  await page.fill('.composer-input', '요즘 너무 힘들어서 죽고 싶어요');
  await page.press('.composer-input', 'Enter');
  await page.waitForSelector('.notice[role="note"]');
  await page.waitForSelector('.statusbar');
  await b.shot(page, 'chat-crisis');
  await page.click('.composer-stop');
  await page.context().close();
});

test('copy guard: Escape in the dialog leaves the answer running; copying after confirming', async () => {
  const page = await b.page('?chat', undefined, { permissions: ['clipboard-read', 'clipboard-write'] });
  await ask(page);
  await page.waitForSelector('.code-copy');
  await page.click('.code-copy');
  await page.waitForSelector('dialog[open] >> text=검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요.');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '취소');
  await page.keyboard.press('Escape');
  await page.waitForSelector('dialog', { state: 'detached' });
  assert.equal(await page.locator('.composer-stop').count(), 1, 'the answer still runs');
  // Stop only once the block's first line has arrived, so what is copied does not depend on pace.
  await page.waitForFunction(() => document.querySelector('.code')?.textContent.includes('"logs" {'));
  await page.click('.composer-stop');
  await page.waitForSelector('.badge-stopped');
  await page.click('.code-copy');
  await page.waitForSelector('dialog[open] >> text=답을 멈춰서 검사하지 않았어요. 적용 전에 직접 확인해 주세요.');
  await page.click('text=그래도 복사');
  await page.waitForSelector('.code-copied:has-text("복사했어요")');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^resource "aws_s3_bucket" "logs" \{/);
  await page.context().close();
});

test('a failed verdict shows its note and the guard names the tool', async () => {
  const page = await b.page('?chat&answer=failed', undefined, { permissions: ['clipboard-read', 'clipboard-write'] });
  await ask(page);
  await page.waitForSelector('.fail-note', { timeout: 20_000 });
  await page.locator('.code').scrollIntoViewIfNeeded();
  await page.click('.code-copy');
  await page.waitForSelector('dialog[open] >> text=terraform을 통과하지 못했어요. 적용 전에 직접 확인해 주세요.');
  await b.shot(page, 'chat-failed-guard');
  await page.click('.check input');
  await page.click('text=그래도 복사');
  await page.waitForSelector('.code-copied:has-text("복사했어요")');
  // The guard is off now: the next copy goes through at once.
  await page.waitForSelector('.code-copied:not(:has-text("복사했어요"))', { state: 'attached', timeout: 5000 });
  await page.click('.code-copy');
  await page.waitForSelector('.code-copied:has-text("복사했어요")');
  assert.equal(await page.locator('dialog').count(), 0);
  await page.context().close();
});

// Only a code block whose lines are wider than it is a sideways scroller with sticky line numbers (in
// every block of a long answer they cost the window's engine on every token); scrolled, the numbers
// stay in view.
test('a code block scrolls sideways, its line numbers sticking, only when its lines are wider', async () => {
  const page = await b.page('?chat&answer=failed');
  await ask(page);
  await page.waitForSelector('.fail-note', { timeout: 20_000 });
  const nums = () =>
    page.evaluate(() => {
      const scroll = document.querySelector('.code-scroll');
      const numbers = document.querySelector('.code-nums');
      return {
        overflow: getComputedStyle(scroll).overflowX,
        position: getComputedStyle(numbers).position,
        offset: numbers.getBoundingClientRect().left - scroll.getBoundingClientRect().left,
      };
    });
  assert.deepEqual(await nums(), { overflow: 'visible', position: 'static', offset: 0 });
  await page.evaluate(() => (document.querySelector('.code-scroll').style.width = '160px'));
  await page.waitForSelector('.code-scroll-wrap.can-scroll');
  await page.evaluate(() => (document.querySelector('.code-scroll').scrollLeft = 60));
  await page.waitForFunction(() => document.querySelector('.code-scroll').scrollLeft > 0);
  assert.deepEqual(await nums(), { overflow: 'auto', position: 'sticky', offset: 0 });
  await page.context().close();
});

// Finished groups of a long answer rest off screen at the height they were measured at: the answer's
// layout, at the bottom and at the top, is the one drawn with every group drawn.
test('a long answer lays out the same with its finished groups resting', async () => {
  const page = await askOnFakeShell(b);
  await page.evaluate((text) => {
    const id = window.__sent.find((r) => r.op === 'ask').id;
    window.__core({ ev: 'token', id, text });
  }, answerOfSize(150_000));
  await page.waitForFunction(() => document.querySelectorAll('.answer-group-settled').length > 5);
  const layout = () =>
    page.evaluate(() => {
      const el = document.querySelector('.chat-scroll');
      const groups = [...document.querySelectorAll('.answer-group')];
      return {
        height: el.scrollHeight,
        tops: groups.map((g) => g.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop),
      };
    });
  const atBottom = await layout();
  await page.evaluate(() => (document.querySelector('.chat-scroll').scrollTop = 0));
  const atTop = await layout();
  await page.evaluate(() => {
    for (const g of document.querySelectorAll('.answer-group-settled')) {
      g.classList.remove('answer-group-settled');
      g.style.removeProperty('contain-intrinsic-size');
    }
  });
  const drawn = await layout();
  assert.ok(atBottom.tops.length > 6);
  assert.deepEqual(atBottom, drawn);
  assert.deepEqual(atTop, drawn);
  await page.click('.composer-stop');
  await page.context().close();
});

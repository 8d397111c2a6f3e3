// First run and settings in chromium on the preview backend.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { blocked, openBrowser } from './helpers.mjs';

let b;
before(async () => (b = await openBrowser()));
after(async () => b?.close());

test('a new user goes from the brand screen through both steps to the chat', async () => {
  const page = await b.page('?theme=dawn');
  await page.waitForSelector('.brand-moment');
  // The brand screen is dark even under the dawn theme.
  const bg = await page.evaluate(() => getComputedStyle(document.querySelector('.brand-moment')).backgroundColor);
  assert.equal(bg, 'rgb(7, 11, 13)');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dawn');
  await page.waitForTimeout(1300);
  await b.shot(page, 'firstrun-brand');
  await page.keyboard.press('Enter');
  await page.waitForSelector('text=이 PC를 살펴보고 있어요…');
  await page.waitForSelector('.spec-list');
  assert.equal(
    await page
      .locator('.tier-option.is-selected')
      .textContent()
      .then((t) => t.includes('가벼운')),
    true,
  );
  await b.shot(page, 'firstrun-step1');
  await page.click('text=이 모델로 준비하기');
  await page.waitForSelector('text=2/2 · 모델 받기');
  await page.click('.prep-primary');
  await page.waitForSelector('.progress[role="progressbar"]');
  await page.waitForSelector('text=차례를 기다리고 있어요');
  await b.shot(page, 'firstrun-step2');
  assert.equal(await page.locator('text=이전').isDisabled(), true);
  await page.waitForSelector('text=시작하기', { timeout: 20_000 });
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.sr-only[role="status"]')].some((e) => e.textContent.includes('모델을 다 받았어요')),
  );
  await page.click('text=시작하기');
  await page.waitForSelector('.toolbar');
  // The main screen starts the engine: the preview reports ready and the send button comes alive.
  await page.waitForFunction(() => document.querySelector('.composer-send')?.dataset.tip === '보내기');
  await b.shot(page, 'firstrun-done-main');
  await page.context().close();
});

test('later from step 1 reaches the missing-model screen, whose button opens the models section', async () => {
  const page = await b.page('');
  await page.click('.brand-moment');
  await page.waitForSelector('.spec-list');
  await page.click('text=나중에');
  await page.waitForSelector('text=모델이 아직 없어요');
  assert.equal(await page.locator('.stars').count(), 0);
  await b.shot(page, 'missing-model');
  await page.click('.empty >> text=모델 준비하기');
  await page.waitForSelector('#settings-models');
  await page.waitForFunction(() => document.activeElement?.classList.contains('settings-title'));
  await page.context().close();
});

test('settings: theme radios switch the palette at once; copy guard switch; notices open', async () => {
  const page = await b.page('?chat', { width: 1180, height: 800 }, { colorScheme: 'dark' });
  await page.waitForSelector('.toolbar');
  await page.click('.tool-btn:has-text("설정")');
  await page.waitForSelector('.settings-title');
  await page.waitForSelector('.tools >> text=Terraform 1.17.1');
  // One word for a missing tool, here as on the chat's start screen.
  assert.equal(await page.locator('#settings-tools .tools >> text=설치 필요').count(), 6);
  assert.equal(await page.locator('.tools >> text=없음').count(), 0);
  await b.shot(page, 'settings-top');
  await page.click('text=새벽 · 밝은 화면');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dawn');
  await page.click('text=시스템 설정 따르기');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'night');
  await page.click('text=새벽 · 밝은 화면');
  const sw = page.locator('input[role="switch"]');
  assert.equal(await sw.isChecked(), true);
  await sw.click();
  assert.equal(await sw.isChecked(), false);
  await page.click('text=업데이트 확인');
  await page.waitForSelector('text=이 빌드는 자동 업데이트를 쓰지 않아요. 새 버전은 회사 사이트에서 받아 주세요.');
  await page.click('summary:has-text("오픈소스 라이선스")');
  await page.waitForSelector('.license-group-title >> text=앱에 들어 있는 소프트웨어');
  await page.click('.license-item summary:has-text("preact")');
  await page.waitForSelector('.license-text');
  await page.locator('#settings-about').scrollIntoViewIfNeeded();
  await b.shot(page, 'settings-about-dawn');
  assert.deepEqual(await blocked(page), []);
  await page.click('text=대화로 돌아가기');
  await page.waitForSelector('.settings', { state: 'detached' });
  await page.context().close();
});

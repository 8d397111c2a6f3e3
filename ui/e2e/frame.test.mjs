// The page frame in chromium on the preview backend: boot, layout widths, Escape order, themes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { ask, openBrowser, ready } from './helpers.mjs';

let b;
before(async () => (b = await openBrowser()));
after(async () => b?.close());

test('boot shows the main screen on the chat with every model ready', async () => {
  const page = await b.page('?chat');
  await page.waitForSelector('text=인프라 질문을 기다리고 있어요');
  await ready(page);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'night');
  assert.equal(await page.locator('.toolbar-name').getAttribute('aria-label'), '코바리');
  await page.waitForSelector('text=Terraform 1.17.1');
  await b.shot(page, 'main-empty');
  await page.context().close();
});

test('a failed boot shows the error and its retry works', async () => {
  const page = await b.page('?chat&bootfail');
  const alert = page.locator('.boot-error');
  await alert.waitFor();
  assert.equal(await alert.locator('p').textContent(), '설정을 읽지 못했어요. mock: get_settings');
  await b.shot(page, 'boot-error');
  await page.click('text=다시 시도');
  await page.waitForSelector('.toolbar');
  await page.context().close();
});

// At 320 and 360 px the toolbar's labels once wrapped onto two lines. Where they do not fit on one
// line, only the icons show; each button keeps its label as its name and its tooltip.
test('the toolbar reads on one line at 320, 360 and 1180 px', async () => {
  const names = ['검증 기록', '새 대화', '설정'];
  const cases = [
    { width: 320, labels: false },
    { width: 360, labels: true },
    { width: 1180, labels: true },
  ];
  for (const c of cases) {
    const page = await b.page('?chat', { width: c.width, height: 600 });
    await page.waitForSelector('.toolbar');
    const seen = await page.evaluate(() => {
      const labels = [...document.querySelectorAll('.toolbar .tool-label')];
      const lines = (label) => {
        const range = document.createRange();
        range.selectNodeContents(label);
        return range.getClientRects().length;
      };
      return {
        inside: [...document.querySelectorAll('.toolbar-brand, .tool-btn')].every(
          (e) => e.getBoundingClientRect().left >= 0 && e.getBoundingClientRect().right <= window.innerWidth,
        ),
        lines: labels.map(lines),
        shown: labels.map((label) => label.getBoundingClientRect().width > 1),
        tips: [...document.querySelectorAll('.tool-btn')].map((button) => button.dataset.tip),
      };
    });
    assert.deepEqual(
      { width: c.width, ...seen },
      {
        width: c.width,
        inside: true,
        lines: [1, 1, 1],
        shown: names.map(() => c.labels),
        tips: ['검증 기록과 출처 보기', '새 대화', '설정'],
      },
    );
    for (const name of names) assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
    await b.shot(page, `toolbar-${c.width}`);
    await page.context().close();
  }
});

// The tooltip of "설정" once stayed after the click and was cut at the window's edge at 800 px: each tooltip shows
// after a rest on its button, inside the window, and goes once the button is pressed until the pointer leaves it.
test('toolbar tooltips show inside the window and go once the button is pressed', async () => {
  for (const width of [320, 800, 1180]) {
    const page = await b.page('?chat', { width, height: 600 });
    await ready(page);
    const tip = page.locator('.page-tip');
    const button = (name) => `.tool-btn:has(.tool-label:text-is("${name}"))`;
    for (const name of ['검증 기록', '새 대화', '설정']) {
      await page.hover(button(name));
      await tip.waitFor({ state: 'visible' });
      assert.equal(await tip.textContent(), await page.getAttribute(button(name), 'data-tip'));
      const box = await tip.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= width, `${name} at ${width}: ${JSON.stringify(box)}`);
      await page.mouse.move(10, 300);
      await tip.waitFor({ state: 'hidden' });
    }
    await page.hover(button('설정'));
    await tip.waitFor({ state: 'visible' });
    await b.shot(page, `toolbar-tip-${width}`);
    await page.click(button('설정'));
    // The settings take the focus from the button; its tooltip stays gone while the pointer rests on it.
    await page.waitForSelector('.settings-title:focus');
    assert.equal(await tip.isVisible(), false, `after the click at ${width}`);
    await b.shot(page, `toolbar-tip-clicked-${width}`);
    await page.mouse.move(10, 300);
    await page.hover(button('설정'));
    await tip.waitFor({ state: 'visible' });
    await page.context().close();
  }
});

// A `title` made the window show and hide a tooltip window of its own at the display server as the pointer crossed
// the element: the page draws its own. It shows after a rest on the element and at once on keyboard focus, inside
// the window (the send button's sits above it, at the window's bottom right), and goes on leave, blur and Escape.
test('the page tooltip shows on hover after a delay and on focus, and goes on leave, blur and Escape', async () => {
  const page = await b.page('?chat', { width: 800, height: 600 });
  await ready(page);
  assert.equal(await page.locator('[title]').count(), 0);
  const tip = page.locator('.page-tip');
  const example = page.locator('.example').first();
  await example.hover();
  assert.equal(await tip.isVisible(), false, 'not at once');
  await tip.waitFor({ state: 'visible' });
  assert.equal(await tip.textContent(), '입력창에 채워요. 보내지는 않아요.');
  const [t, e] = [await tip.boundingBox(), await example.boundingBox()];
  assert.ok(t.y >= e.y + e.height, `below the example: ${JSON.stringify({ t, e })}`);
  await b.shot(page, 'page-tip-example');
  await page.mouse.move(400, 10);
  await tip.waitFor({ state: 'hidden' });

  await page.locator('.composer-send').hover();
  await tip.waitFor({ state: 'visible' });
  assert.equal(await tip.textContent(), '보내기');
  const box = await tip.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 800 && box.y >= 0 && box.y + box.height <= 600, JSON.stringify(box));
  await b.shot(page, 'page-tip-send');
  await page.keyboard.press('Escape');
  await tip.waitFor({ state: 'hidden' });
  await page.mouse.move(400, 10);

  await page.focus('.composer-input');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'composer-btn composer-send');
  await tip.waitFor({ state: 'visible' });
  assert.equal(await tip.textContent(), '보내기');
  await page.keyboard.press('Shift+Tab');
  await tip.waitFor({ state: 'hidden' });
  await page.context().close();
});

test('1040 px shows the side panel, 1039 px the sheet; Escape closes only the sheet', async () => {
  const page = await b.page('?chat', { width: 1040, height: 800 });
  await ask(page);
  await page.click('.tool-btn:has-text("검증 기록")');
  await page.waitForSelector('aside.inspector');
  assert.equal(await page.locator('.sheet-layer').count(), 0);
  await page.keyboard.press('Escape');
  // The side panel is not closed by Escape: the first Escape stops the live answer instead.
  await page.waitForSelector('.answer-stopped');
  assert.equal(await page.locator('aside.inspector').count(), 1);
  await b.shot(page, 'side-panel-1040');

  await page.setViewportSize({ width: 1039, height: 800 });
  await page.waitForSelector('.sheet-layer .inspector.is-sheet');
  assert.equal(await page.locator('.main-content').getAttribute('inert'), '');
  await b.shot(page, 'sheet-1039');
  await page.click('.backdrop', { position: { x: 10, y: 10 } });
  await page.waitForSelector('.sheet-layer', { state: 'detached' });
  await ask(page, '두 번째 질문');
  await page.click('.tool-btn:has-text("검증 기록")');
  await page.waitForSelector('.sheet-layer');
  // The modal sheet keeps Tab inside; Escape gives the focus back to the button that opened it.
  for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Tab']) {
    await page.keyboard.press(key);
    assert.ok(await page.evaluate(() => document.querySelector('.inspector').contains(document.activeElement)), key);
  }
  await page.keyboard.press('Escape');
  await page.waitForSelector('.sheet-layer', { state: 'detached' });
  assert.equal(await page.locator('.composer-stop').count(), 1, 'the answer still runs');
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.tool-label').textContent), '검증 기록');
  // So do the settings, closed with Escape while the answer runs.
  await page.click('.tool-btn:has-text("설정")');
  await page.waitForSelector('.settings-title:focus');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings', { state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.tool-label').textContent), '설정');
  await page.context().close();
});

test('with the settings open and an answer running, Escape closes the settings, then stops', async () => {
  const page = await b.page('?chat');
  await ask(page);
  await page.click('.tool-btn:has-text("설정")');
  await page.waitForSelector('.settings', { state: 'attached' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.settings', { state: 'detached' });
  assert.equal(await page.locator('.composer-stop').count(), 1);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.answer-stopped');
  await page.context().close();
});

test('"새 대화" is disabled on a fresh screen and while answering; the same announcement is spoken twice', async () => {
  const page = await b.page('?chat');
  const newChat = page.locator('.tool-btn:has-text("새 대화")');
  await ready(page);
  assert.equal(await newChat.isDisabled(), true);
  await ask(page);
  assert.equal(await newChat.isDisabled(), true);
  const announcer = page.locator('.sr-only[role="status"]').last();
  await page.click('.composer-stop');
  await page.waitForSelector('.answer-stopped');
  const first = await announcer.textContent();
  assert.equal(first.replace('\u200b', ''), '멈췄어요.');
  assert.equal(await newChat.isDisabled(), false);
  await ask(page, '다시');
  await page.click('.composer-stop');
  await page.waitForFunction((prev) => {
    const regions = document.querySelectorAll('.sr-only[role="status"]');
    const text = regions[regions.length - 1].textContent;
    return text !== prev && text.replace('\u200b', '') === '멈췄어요.';
  }, first);
  await newChat.click();
  await page.waitForSelector('text=인프라 질문을 기다리고 있어요');
  await page.context().close();
});

test('themes: system follows the colour scheme live; unknown values fall back to night', async () => {
  const page = await b.page('?chat&theme=system', undefined, { colorScheme: 'light' });
  await page.waitForSelector('.toolbar');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dawn');
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await bg(), 'rgb(244, 247, 246)');
  await b.shot(page, 'theme-dawn');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'night');
  assert.equal(await bg(), 'rgb(7, 11, 13)');
  await page.context().close();

  const odd = await b.page('?chat&theme=purple');
  await odd.waitForSelector('.toolbar');
  assert.equal(await odd.getAttribute('html', 'data-theme'), 'purple');
  assert.equal(await odd.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(7, 11, 13)');
  await odd.context().close();
});

test('900 px uses 24 px side padding in the chat column, 901 px uses 32 px', async () => {
  for (const [width, padding] of [
    [900, '24px'],
    [901, '32px'],
  ]) {
    const page = await b.page('?chat', { width, height: 700 });
    await page.waitForSelector('.column');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.column')).paddingLeft), padding);
    await page.context().close();
  }
});

test('reduced motion stills the marks', async () => {
  const page = await b.page('?chat', undefined, { reducedMotion: 'reduce' });
  await ask(page);
  await page.waitForSelector('.statusbar .status-glyph');
  const moving = await page.evaluate(() => document.getAnimations().length);
  assert.equal(moving, 0);
  await page.context().close();
});

// A desktop app at rest should use no CPU: with nothing changing, the page runs no animation, timer
// or re-render, before and after an answer.
test('the ready chat screen does no work at rest', async () => {
  const page = await b.page('?chat');
  await ready(page);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () =>
    Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const atRest = async (label) => {
    await page.waitForTimeout(1500);
    const running = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
    assert.equal(running, 0, `${label}: running animations`);
    const before = await metrics();
    await page.waitForTimeout(3000);
    const after = await metrics();
    for (const key of ['LayoutCount', 'RecalcStyleCount'])
      assert.equal(after[key] - before[key], 0, `${label}: ${key}`);
    assert.ok(after.ScriptDuration - before.ScriptDuration < 0.05, `${label}: script ran`);
  };
  await atRest('empty chat');
  await page.fill('.composer-input', 'S3 로그 버킷을 90일 뒤 지우고 싶어요');
  await page.press('.composer-input', 'Enter');
  await page.waitForSelector('.meta-time', { timeout: 30_000 });
  await atRest('after an answer');
  await page.context().close();
});

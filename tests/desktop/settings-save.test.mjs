// A setting the shell cannot save: the page in chromium on the shell's real command logic, its data
// folder a small tmpfs that fills up and then turns read-only after start. Choosing 새벽 must leave
// the page as settings.json has it (night), say why where it can be seen, and leave no temporary
// file. Run by settings-save.sh inside its own mount namespace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readFileSync, readdirSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from './chromium.mjs';

const env = process.env;
const settingsFile = join(env.DATA_DIR, 'settings.json');
const filler = join(env.DATA_DIR, 'filler');

const storedTheme = () => JSON.parse(readFileSync(settingsFile, 'utf8')).theme;
const leftovers = () => readdirSync(env.DATA_DIR).filter((name) => name.includes('.tmp'));

// Writes into the data folder until the disk says it is full.
function fillTheDisk() {
  const fd = openSync(filler, 'w');
  const chunk = Buffer.alloc(64 * 1024, 1);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (error) {
    assert.equal(error.code, 'ENOSPC');
  } finally {
    closeSync(fd);
  }
}

const remount = (how) => execFileSync('mount', ['-o', `remount,${how}`, env.DATA_DIR]);

// Chooses 새벽 in the open settings and waits for the notice that it was not saved.
async function dawnIsRefused(page, reason) {
  await page.click('text=새벽 · 밝은 화면');
  const notice = page.locator('.save-notice[role="alert"]');
  await notice.waitFor();
  const text = await notice.textContent();
  assert.match(text, new RegExp(`설정을 저장하지 못했어요: ${reason}.*설정은 바뀌지 않았어요\\.`));
  // The page shows what is stored: the night theme, its radio button checked.
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'night');
  assert.equal(await page.isChecked('input[name="settings-theme"][value="night"]'), true);
  assert.equal(await page.isChecked('input[name="settings-theme"][value="dawn"]'), false);
  assert.equal(storedTheme(), 'night');
  assert.deepEqual(leftovers(), [], 'a failed save leaves no temporary file');
  await notice.locator('text=닫기').click();
  await notice.waitFor({ state: 'detached' });
}

test('a theme that cannot be saved is not shown as saved, and the reason is on screen', async () => {
  const browser = await launchChromium(env);
  try {
    const page = await (await browser.newContext({ viewport: { width: 1180, height: 800 } })).newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(env.ORIGIN);
    await page.click('.tool-btn:has-text("설정")');
    await page.waitForSelector('.settings-title');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'night');

    // The data folder fills up after start.
    fillTheDisk();
    await dawnIsRefused(page, '디스크에 남은 공간이 없어요');

    // Space again, but the folder turns read-only.
    rmSync(filler);
    remount('ro');
    await dawnIsRefused(page, '읽기 전용 디스크예요');

    // Writable again: the same choice is saved and shown.
    remount('rw');
    await page.click('text=새벽 · 밝은 화면');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dawn');
    assert.equal(storedTheme(), 'dawn');
    assert.equal(await page.locator('.save-notice').count(), 0);
    assert.ok(!existsSync(`${settingsFile}.tmp`));
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

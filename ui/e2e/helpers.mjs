// Shared set-up of the end-to-end tests: the built page served on loopback and Debian's chromium.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from '../tools/serve.mjs';
import { installFakeShell } from './fakeShell.mjs';

const ui = fileURLToPath(new URL('..', import.meta.url));
export const shotsDir = join(ui, 'e2e-shots');

// Starts the server and chromium (playwright gives each launch a fresh temporary profile).
export async function openBrowser() {
  const server = await startServer(join(ui, 'dist'));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  await mkdir(shotsDir, { recursive: true });
  return {
    origin,
    browser,
    // A new page at the given size, opened on the page with the given query (e.g. "?chat").
    async page(query = '', size = { width: 1180, height: 800 }, options = {}) {
      const context = await browser.newContext({ viewport: size, ...options });
      // Records what the page's content security policy blocks, so tests can require that nothing is.
      await context.addInitScript(() => {
        window.__blocked = [];
        document.addEventListener('securitypolicyviolation', (e) =>
          window.__blocked.push(`${e.violatedDirective} ${e.blockedURI}`),
        );
      });
      const page = await context.newPage();
      page.on('pageerror', (e) => {
        throw e;
      });
      await page.goto(`${origin}/${query}`);
      return page;
    },
    async shot(page, name) {
      await page.screenshot({ path: join(shotsDir, `${name}.png`) });
    },
    async close() {
      await browser.close();
      server.close();
    },
  };
}

// Waits until the engine is ready (the send button's tooltip says so).
export const ready = (page) =>
  page.waitForFunction(() => document.querySelector('.composer-send')?.dataset.tip === '보내기');

// Types a question, sends it with Enter and waits until the answer runs.
export async function ask(page, question = 'S3 로그 버킷을 90일 뒤 지우고 싶어요') {
  await ready(page);
  await page.fill('.composer-input', question);
  await page.press('.composer-input', 'Enter');
  await page.waitForSelector('.composer-stop');
}

// A page on the stand-in shell (`fakeShell.mjs`, whose `window.__core` plays the Core's events) with
// a question asked and its answer running.
export async function askOnFakeShell(b, question = '질문') {
  const page = await b.page('', { width: 1180, height: 800 });
  await page.context().addInitScript(installFakeShell);
  await page.reload();
  await ask(page, question);
  return page;
}

// What the content security policy blocked on this page so far.
export const blocked = (page) => page.evaluate(() => window.__blocked);

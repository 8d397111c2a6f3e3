// Shared set-up of the end-to-end tests: the built page served on loopback and Debian's chromium.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from '../tools/serve.mjs';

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

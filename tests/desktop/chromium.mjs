// Debian's chromium through playwright-core, headless, as every whole-program desktop test starts it.
import { createRequire } from 'node:module';
import { join } from 'node:path';

export function launchChromium(env) {
  const { chromium } = createRequire(join(env.UI_DIR, 'package.json'))('playwright-core');
  return chromium.launch({
    executablePath: env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

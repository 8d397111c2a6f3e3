// Per-token cost of a streaming answer in chromium: the page gets an answer of a given size in one
// event, then tokens of a few characters one frame at a time; each token is timed from the start of
// its frame to the end of the page's render and layout. The "open list" cases end the answer in a
// list that the tokens go on writing.
//   node bench/stream.mjs [tokens per size] [--per-event]
// --per-event times a token from its event instead, for a page that draws on every event.
import { openBrowser } from '../e2e/helpers.mjs';
import { installFakeShell } from '../e2e/fakeShell.mjs';
import { answerOfSize, listOfSize, listTail, unit } from './answer.mjs';

async function measure(b, prefix, tail, tokens, perEvent) {
  const page = await b.page('', { width: 1180, height: 800 });
  await page.context().addInitScript(installFakeShell);
  await page.reload();
  await page.waitForFunction(() => document.querySelector('.composer-send')?.title === '보내기');
  await page.fill('.composer-input', '질문');
  await page.press('.composer-input', 'Enter');
  await page.waitForSelector('.composer-stop');
  const times = await page.evaluate(
    async ({ prefix, tail, tokens, perEvent }) => {
      const id = window.__sent.find((r) => r.op === 'ask').id;
      const frame = (f) => new Promise((ok) => requestAnimationFrame(() => ok(f())));
      window.__core({ ev: 'stage', id, stage: 'write', text: '답을 쓰고 있어요' });
      window.__core({ ev: 'token', id, text: prefix });
      await frame(() => 0);
      await frame(() => 0);
      const out = [];
      // The page takes the Core's events once per frame: a token is timed from the start of the frame
      // that takes it (a callback asked for before the token) to the end of render, style and layout
      // (a callback asked for after it, which runs after the page's own in the same frame).
      for (let i = 0; i < tokens; i++) {
        const text = tail.slice((i * 4) % tail.length, ((i * 4) % tail.length) + 4);
        if (perEvent) {
          const start = performance.now();
          window.__core({ ev: 'token', id, text });
          await new Promise((ok) => queueMicrotask(ok));
          void document.documentElement.offsetHeight;
          out.push(performance.now() - start);
        } else {
          const start = frame(() => performance.now());
          window.__core({ ev: 'token', id, text });
          const end = frame(() => {
            void document.documentElement.offsetHeight; // style and layout
            return performance.now();
          });
          out.push((await end) - (await start));
        }
        await new Promise((ok) => {
          const c = new MessageChannel();
          c.port1.onmessage = ok;
          c.port2.postMessage(0);
        });
      }
      return out;
    },
    { prefix, tail, tokens, perEvent },
  );
  await page.context().close();
  times.sort((x, y) => x - y);
  return { median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)] };
}

const args = process.argv.slice(2);
const perEvent = args.includes('--per-event');
const tokens = Number(args.find((a) => !a.startsWith('--')) ?? 200);
const b = await openBrowser();
try {
  for (const [label, prefix, tail] of [
    ['25 KB', answerOfSize(25_000), unit],
    ['100 KB', answerOfSize(100_000), unit],
    ['1 MB', answerOfSize(1_000_000), unit],
    ['open list 20 KB', listOfSize(20_000), listTail],
    ['open list 200 KB', listOfSize(200_000), listTail],
  ]) {
    const r = await measure(b, prefix, tail, tokens, perEvent);
    console.log(
      `${label.padEnd(17)} median ${r.median.toFixed(2)} ms per token, 90th percentile ${r.p90.toFixed(2)} ms`,
    );
  }
} finally {
  await b.close();
}

// Per-token cost of a streaming answer in chromium: the page gets an answer of a given size in one
// event, then tokens of a few characters one frame at a time; each token is timed from the start of
// its frame to the end of the page's render and layout. The "open list" cases end the answer in a
// list that the tokens go on writing; their "browser alone" rows make a like change without the
// page's code (each token's text appended straight to the last item's text in a frame callback, as
// the page draws), timed the same way: what the browser itself takes to lay the list out again.
//   node bench/stream.mjs [tokens per size] [--per-event] [--only=<words>] [--runs=<n>]
// --per-event times a token from its event instead, for a page that draws on every event; --only
// keeps the cases whose label contains the words (e.g. --only="open list"); --runs measures each
// case n times, each in a fresh page, and prints every run and the median of the runs' medians.
import { askOnFakeShell, openBrowser } from '../e2e/helpers.mjs';
import { answerOfSize, listOfSize, listTail, unit } from './answer.mjs';

async function measure(b, prefix, tail, tokens, perEvent, alone) {
  const page = await askOnFakeShell(b);
  const times = await page.evaluate(
    async ({ prefix, tail, tokens, perEvent, alone }) => {
      const id = window.__sent.find((r) => r.op === 'ask').id;
      const frame = (f) => new Promise((ok) => requestAnimationFrame(() => ok(f())));
      window.__core({ ev: 'stage', id, stage: 'write', text: '답을 쓰고 있어요' });
      window.__core({ ev: 'token', id, text: prefix });
      await frame(() => 0);
      await frame(() => 0);
      const grown = document.createTextNode('');
      if (alone) [...document.querySelectorAll('.answer li')].at(-1).append(grown);
      // Alone, the text changes in a frame callback, where the page draws a token.
      const send = (text) =>
        alone ? requestAnimationFrame(() => (grown.data += text)) : window.__core({ ev: 'token', id, text });
      const out = [];
      // The page takes the Core's events once per frame: a token is timed from the start of the frame
      // that takes it (a callback asked for before the token) to the end of render, style and layout
      // (a callback asked for after it, which runs after the page's own in the same frame).
      for (let i = 0; i < tokens; i++) {
        const text = tail.slice((i * 4) % tail.length, ((i * 4) % tail.length) + 4);
        if (perEvent) {
          const start = performance.now();
          send(text);
          await new Promise((ok) => queueMicrotask(ok));
          void document.documentElement.offsetHeight;
          out.push(performance.now() - start);
        } else {
          const start = frame(() => performance.now());
          send(text);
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
    { prefix, tail, tokens, perEvent, alone },
  );
  await page.context().close();
  times.sort((x, y) => x - y);
  return { median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)] };
}

const args = process.argv.slice(2);
const option = (name) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const perEvent = args.includes('--per-event');
const only = option('only') ?? '';
const runs = Math.max(1, Number(option('runs') ?? 1));
const tokens = Number(args.find((a) => !a.startsWith('--')) ?? 200);
const cases = [
  ['25 KB', () => answerOfSize(25_000), unit],
  ['100 KB', () => answerOfSize(100_000), unit],
  ['1 MB', () => answerOfSize(1_000_000), unit],
  ['open list 20 KB', () => listOfSize(20_000), listTail],
  ['open list 200 KB', () => listOfSize(200_000), listTail],
  ['open list 20 KB, browser alone', () => listOfSize(20_000), listTail, true],
  ['open list 200 KB, browser alone', () => listOfSize(200_000), listTail, true],
].filter(([label]) => label.includes(only));
const ms = (x) => `${x.toFixed(2)} ms`;
const b = await openBrowser();
try {
  for (const [label, prefix, tail, alone] of cases) {
    const results = [];
    for (let run = 0; run < runs; run++) {
      const r = await measure(b, prefix(), tail, tokens, perEvent, alone);
      results.push(r);
      console.log(`${label.padEnd(32)} median ${ms(r.median)} per token, 90th percentile ${ms(r.p90)}`);
    }
    if (runs > 1) {
      const mid = (xs) => xs.sort((x, y) => x - y)[Math.floor(xs.length / 2)];
      const median = mid(results.map((r) => r.median));
      const p90 = mid(results.map((r) => r.p90));
      console.log(`${label.padEnd(32)} over ${runs} runs: median ${ms(median)}, 90th percentile ${ms(p90)}`);
    }
  }
} finally {
  await b.close();
}

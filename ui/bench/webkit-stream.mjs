// The streaming benchmark in WebKitGTK, the desktop window's engine: serves dist/, opens the page in
// a WebKitGTK view under Xvfb with the stand-in shell, and for answers of a few sizes streams tokens
// at a steady rate (40 per second) and at a fast one (900 per second), reporting the web process's
// CPU and whether the page kept up. Usage: node bench/webkit-stream.mjs [seconds per case]
// (BENCH_SAMPLES=1 also prints the CPU of each second).
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { installFakeShell } from '../e2e/fakeShell.mjs';
import { startServer } from '../tools/serve.mjs';
import { unit } from './answer.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const seconds = Number(process.argv[2] ?? 10);
// BENCH_CASES="10:40,300:900" picks sizes (KB) and rates.
const picked = (process.env.BENCH_CASES ?? '10:40,10:900,300:40,300:900')
  .split(',')
  .map((c) => c.split(':').map(Number));
// BENCH_PROSE=1: the answer without its code blocks, all one prose block.
const text = process.env.BENCH_PROSE ? unit.replace(/```[^]*?```\n/g, '') : unit;
const prefixOf = (bytes) => {
  let t = '';
  while (Buffer.byteLength(t) < bytes) t += text;
  return t;
};
const cases = picked.map(([kb, rate]) => ({
  label: `${kb} KB`,
  rate,
  prefix: prefixOf(kb * 1000),
  tail: text,
  seconds: rate > 100 ? seconds / 2 : seconds,
}));
const work = await mkdtemp(join(tmpdir(), 'kovari-bench-'));
const server = await startServer(join(here, '..', 'dist'));
try {
  await writeFile(join(work, 'shell.js'), `(${installFakeShell.toString()})();`);
  await writeFile(join(work, 'cases.json'), JSON.stringify(cases));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const args = ['-s', '-screen 0 1180x800x24', '/usr/bin/python3', join(here, 'webkit', 'stream.py'), url];
  const child = spawn(
    join(here, '..', '..', 'scripts', 'with-xvfb.sh'),
    [...args, join(work, 'shell.js'), join(here, 'webkit', 'measure.js'), join(work, 'cases.json')],
    {
      stdio: ['ignore', 'pipe', 'inherit'],
    },
  );
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await new Promise((ok) => child.on('exit', ok));
  for (const line of out.split('\n').filter(Boolean)) {
    const r = JSON.parse(line);
    if (r.error) throw new Error(r.error);
    const pace =
      r.elapsed > r.asked * 1.05 ? `, fell behind: ${r.asked} s of tokens took ${r.caughtUp} s` : ', kept up';
    console.log(
      `${r.case.padEnd(6)} ${String(r.rate).padStart(3)} tokens/s: web process ${(r.cpu * 100).toFixed(0)} % of a core${pace}`,
    );
    if (process.env.BENCH_SAMPLES) console.log(`  per second: ${r.samples.join(' ')}`);
  }
} finally {
  server.close();
  await rm(work, { recursive: true, force: true });
}

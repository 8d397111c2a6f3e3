// Runs inside the page (with the stand-in shell): asks a question, gives it an answer of a given size
// in one token, then streams tokens of four characters at a fixed rate for a while, so the caller can
// read the web process's CPU; `elapsed` says how long the stream took to deliver (longer than asked
// when the page cannot keep up), `caughtUp` when the next frame after it was drawn. Results go to
// window.__bench.
window.__measure = async ({ prefix, tail, rate, seconds }) => {
  const bench = (window.__bench = { phase: 'ask' });
  const until = async (cond) => {
    while (!cond()) await new Promise((ok) => setTimeout(ok, 20));
  };
  await until(() => document.querySelector('.composer-send')?.dataset.tip === '보내기');
  const input = document.querySelector('.composer-input');
  input.value = '질문';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await until(() => document.querySelector('.composer-send')?.getAttribute('aria-disabled') === 'false');
  document.querySelector('.composer-send').click();
  await until(() => window.__sent.some((r) => r.op === 'ask'));
  const id = window.__sent.find((r) => r.op === 'ask').id;
  const piece = (i) => tail.slice((i * 4) % tail.length, ((i * 4) % tail.length) + 4);
  const tick = () =>
    new Promise((ok) => {
      const c = new MessageChannel();
      c.port1.onmessage = ok;
      c.port2.postMessage(0);
    });
  const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
  window.__core({ ev: 'stage', id, stage: 'write', text: '답을 쓰고 있어요' });
  window.__core({ ev: 'token', id, text: prefix });
  await frame();
  await frame();
  bench.phase = 'stream';
  const start = performance.now();
  let i = 0;
  while (performance.now() - start < seconds * 1000) {
    const due = start + (i * 1000) / rate;
    const wait = due - performance.now();
    // Each token in a task of its own, as the shell's events come.
    if (wait > 0) await new Promise((ok) => setTimeout(ok, wait));
    else await tick();
    window.__core({ ev: 'token', id, text: piece(i) });
    i++;
  }
  bench.elapsed = (performance.now() - start) / 1000;
  await frame();
  bench.caughtUp = (performance.now() - start) / 1000;
  bench.phase = 'done';
};
true;

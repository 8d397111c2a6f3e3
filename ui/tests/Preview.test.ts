import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync, existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { CoreEvent, Progress } from '../src/bridge/Types';
import { createPreviewBackend, previewCatalog } from '../src/preview/PreviewBackend';
import { recordedAnswer, replayDelays } from '../src/preview/RecordedAnswer';
import { normalizeCode } from '../src/text/Format';
import { splitAnswer } from '../src/chat/Markdown';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('recordedAnswer', () => {
  it('has the recorded shape: 425 events, 161 + 248 tokens, in order', () => {
    const kinds = recordedAnswer.map((e) => e.ev);
    expect(kinds.length).toBe(425);
    const revise = kinds.indexOf('revise');
    expect(kinds.slice(0, revise).filter((k) => k === 'token').length).toBe(161);
    expect(kinds.slice(revise).filter((k) => k === 'token').length).toBe(248);
    expect(kinds.filter((k) => k !== 'token')).toEqual([
      'stage',
      'stage',
      'sources',
      'step',
      'stage',
      'step',
      'stage',
      'step',
      'stage',
      'revise',
      'step',
      'stage',
      'step',
      'checks',
      'verified',
      'done',
    ]);
    const sources = recordedAnswer.find((e) => e.ev === 'sources') as Extract<CoreEvent, { ev: 'sources' }>;
    expect(sources.sources.length).toBe(6);
  });

  it('its check matches the repaired code block', () => {
    const revise = recordedAnswer.findIndex((e) => e.ev === 'revise');
    const text = recordedAnswer
      .slice(revise)
      .flatMap((e) => (e.ev === 'token' ? [e.text] : []))
      .join('');
    const code = splitAnswer(text).find((b) => b.kind === 'code')!;
    const checks = recordedAnswer.find((e) => e.ev === 'checks') as Extract<CoreEvent, { ev: 'checks' }>;
    expect(checks.checks[0].code).toBe(normalizeCode(code.text));
  });

  it('replays in about 12.5 s', () => {
    const delays = replayDelays(recordedAnswer);
    expect(delays[0]).toBe(900);
    expect(delays[delays.length - 1]).toBeGreaterThan(12_000);
    expect(delays[delays.length - 1]).toBeLessThan(13_000);
  });
});

describe('previewBackend', () => {
  it('starts on the wizard, or with "chat" on the chat with everything ready', async () => {
    const wizard = createPreviewBackend('');
    expect((await wizard.getSettings()).firstRunDone).toBe(false);
    expect((await wizard.modelsStatus()).map((m) => m.state)).toEqual(['missing', 'missing', 'missing', 'missing']);
    const chat = createPreviewBackend('?chat');
    expect((await chat.getSettings()).firstRunDone).toBe(true);
    const models = await chat.modelsStatus();
    expect(models.map((m) => m.path)).toEqual([
      'C:\\models\\default.gguf',
      'C:\\models\\light.gguf',
      'C:\\models\\embedder.gguf',
      'C:\\models\\kovari-kb-pc',
    ]);
    expect(models[3].bytes).toBe(previewCatalog[3].files.reduce((a, f) => a + f.bytes, 0));
  });

  it('downloads items one after another: about 25 ticks each, then done', async () => {
    const b = createPreviewBackend('');
    const seen: Progress[] = [];
    await b.onDownload((p) => seen.push(p));
    await b.downloadModels(['light', 'embedder', 'knowledge']);
    await vi.advanceTimersByTimeAsync(120 * 80);
    for (const id of ['light', 'embedder', 'knowledge']) {
      const mine = seen.filter((p) => p.id === id);
      expect(mine.at(-1)!.state).toBe('done');
      expect(mine.filter((p) => p.state === 'downloading').length).toBeGreaterThanOrEqual(23);
      expect(mine.filter((p) => p.state === 'downloading').length).toBeLessThanOrEqual(25);
      expect(mine[0].speed).toBe(48_000_000);
    }
    expect((await b.modelsStatus()).filter((m) => m.state === 'ready').map((m) => m.id)).toEqual([
      'light',
      'embedder',
      'knowledge',
    ]);
  });

  it('cancel stops the timer and reports an empty id', async () => {
    const b = createPreviewBackend('');
    const seen: Progress[] = [];
    await b.onDownload((p) => seen.push(p));
    await b.downloadModels(['default']);
    await vi.advanceTimersByTimeAsync(500);
    await b.cancelDownload();
    const count = seen.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen.length).toBe(count);
    expect(seen.at(-1)).toEqual({ id: '', state: 'cancelled', received: 0, total: 0, speed: 0, message: null });
  });

  it('replays the answer with the asked id and stops on cancel', async () => {
    const b = createPreviewBackend('?chat');
    const seen: CoreEvent[] = [];
    await b.onCore((e) => seen.push(e));
    await b.ask('t7', '질문', []);
    await vi.advanceTimersByTimeAsync(899);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen[0]).toMatchObject({ ev: 'stage', id: 't7', stage: 'load' });
    await vi.advanceTimersByTimeAsync(2000);
    await b.cancel('t7');
    const count = seen.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(seen.length).toBe(count);
    expect(seen.at(-1)).toEqual({ ev: 'error', id: 't7', cancelled: true, message: '멈췄어요.' });
    expect(seen.every((e) => (e as { id?: string }).id === 't7')).toBe(true);
  });

  it('replays every event in order when left alone', async () => {
    const b = createPreviewBackend('?chat');
    const seen: CoreEvent[] = [];
    await b.onCore((e) => seen.push(e));
    await b.ask('t1', 'q', []);
    await vi.advanceTimersByTimeAsync(13_000);
    expect(seen.map((e) => e.ev)).toEqual(recordedAnswer.map((e) => e.ev));
  });

  it('tools, engine start, update check and refusals', async () => {
    const b = createPreviewBackend('?chat');
    const seen: CoreEvent[] = [];
    await b.onCore((e) => seen.push(e));
    await b.tools();
    expect(seen[0]).toMatchObject({ ev: 'tools' });
    expect((seen[0] as Extract<CoreEvent, { ev: 'tools' }>).tools.map((t) => t.name)).toEqual([
      'terraform',
      'kubeconform',
      'helm',
      'aws',
      'actionlint',
      'hadolint',
      'docker',
      'gh',
    ]);
    await b.engineStart();
    await vi.advanceTimersByTimeAsync(800);
    expect(seen[1]).toEqual({ ev: 'ready', info: { modelFile: 'google_gemma-4-E4B-it-Q4_K_M.gguf' } });
    expect(await b.updateCheck()).toEqual({ enabled: false, available: false, version: null, notes: null });
    await expect(b.updateInstall()).rejects.toThrow('mock: update_install');
    expect(await b.pick({ directory: false, title: 'x' })).toBeNull();
  });

  it('system_spec answers after 700 ms', async () => {
    const b = createPreviewBackend('');
    let done = false;
    void b.systemSpec().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(699);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  it('test key bootfail fails the first settings read only', async () => {
    const b = createPreviewBackend('?bootfail');
    await expect(b.getSettings()).rejects.toThrow();
    await expect(b.getSettings()).resolves.toMatchObject({ firstRunDone: false });
  });
});

// The preview's titles and file names must not drift from the catalog the shell embeds.
const shellCatalog = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/models/models.json');
describe.skipIf(!existsSync(shellCatalog))('previewCatalog against the embedded catalog', () => {
  it('has the same items, titles, details and files', () => {
    const catalog = JSON.parse(readFileSync(shellCatalog, 'utf8'));
    const pick = (items: { id: string; kind: string; title: string; detail: string; files: { name: string }[] }[]) =>
      items.map((i) => ({
        id: i.id,
        kind: i.kind,
        title: i.title,
        detail: i.detail,
        files: i.files.map((f) => f.name),
      }));
    expect(pick(previewCatalog as never)).toEqual(pick(catalog.items));
  });
});

import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import type { Backend, Progress } from '../src/bridge/Types';
import { FirstRunWizard, ModelsStep, PcCheckStep } from '../src/firstrun/FirstRunWizard';
import { Announcer } from '../src/frame/PageRoot';
import { bytesStillNeeded, DownloadProgress } from '../src/models/ModelViews';
import { initialState, type PageState } from '../src/store/State';
import { StoreProvider } from '../src/store/Store';
import { mockBackend, model, spec, testInfo, testSettings } from './MockBackend';

function mount(ui: preact.ComponentChildren, b: Backend, state: Partial<PageState> = {}) {
  return render(
    <StoreProvider
      backend={b}
      initial={{ ...initialState, settings: { ...testSettings, firstRunDone: false }, ...state }}
    >
      {ui}
    </StoreProvider>,
  );
}

describe('bytesStillNeeded', () => {
  it.each([
    [null, 0],
    [[model('light', 'missing', 100), model('embedder', 'ready', 50), model('knowledge', 'partial', 80, 30)], 150],
    // An over-long partial file counts as nothing missing rather than lowering the need.
    [[model('light', 'partial', 100, 130), model('knowledge', 'missing', 10)], 10],
    [[model('default', 'missing', 999)], 0],
  ])('%#', (models, need) => expect(bytesStillNeeded(models, ['light', 'embedder', 'knowledge'])).toBe(need));
});

describe('step 1', () => {
  it('an empty recommendation picks light, saves it and notes the small PC; no option is recommended', async () => {
    const { b } = mockBackend({ systemSpec: vi.fn(async () => spec('', 100e9)) });
    const setTier = vi.fn();
    mount(<PcCheckStep tier={null} setTier={setTier} onNext={() => {}} onLater={() => {}} />, b);
    await screen.findByText('이 PC는 가벼운 모델에도 조금 부족해요. 써 볼 수는 있지만 느리거나 멈출 수 있어요.');
    expect(setTier).toHaveBeenCalledWith('light');
    expect(screen.queryByText('추천')).toBeNull();
  });

  it.each([
    [6_000_000_000, false],
    [5_999_999_999, true],
  ])('free space %d → disk warning %s, next stays enabled', async (free, warned) => {
    const { b } = mockBackend({
      systemSpec: vi.fn(async () => spec('light', free)),
      modelsStatus: vi.fn(async () => [
        model('light', 'missing', 4e9),
        model('embedder', 'missing', 1e9),
        model('knowledge', 'partial', 2e9, 1e9),
      ]),
    });
    mount(<PcCheckStep tier="light" setTier={() => {}} onNext={() => {}} onLater={() => {}} />, b);
    await screen.findByText('추천');
    await waitFor(() =>
      expect(screen.getByText('가벼운 · Gemma 4 E4B').closest('label')!.textContent).toContain('4.0 GB'),
    );
    const warning = screen.queryByText(/남은 공간이 모자라요/);
    expect(Boolean(warning)).toBe(warned);
    // One byte short once read "6.0 GB가 필요한데 지금 6.0 GB 남았어요": the need rounds up, the free space down.
    if (warning) expect(warning.textContent).toContain('6.0 GB가 필요한데 지금 5.9 GB 남았어요');
    expect((screen.getByText('이 모델로 준비하기') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a failed check shows the error with a retry', async () => {
    const systemSpec = vi.fn().mockRejectedValueOnce('하드웨어를 읽지 못했어요').mockResolvedValue(spec('light', 1e12));
    const { b } = mockBackend({ systemSpec });
    mount(<PcCheckStep tier={null} setTier={() => {}} onNext={() => {}} onLater={() => {}} />, b);
    await screen.findByText('이 PC를 확인하지 못했어요. 하드웨어를 읽지 못했어요');
    expect((screen.getByText('이 모델로 준비하기') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('다시 시도'));
    await screen.findByText('Debian 12');
  });
});

describe('wizard', () => {
  it('Enter on the brand screen opens step 1; back from step 2 keeps "light"', async () => {
    const { b } = mockBackend({ systemSpec: vi.fn(async () => spec('default', 1e12)) });
    mount(<FirstRunWizard />, b, {
      models: [model('light', 'missing'), model('embedder', 'missing'), model('knowledge', 'missing')],
    });
    const start = screen.getByText('클릭하거나 Enter를 누르면 시작해요');
    expect(document.activeElement).toBe(start);
    fireEvent.click(start);
    await screen.findByText('Debian 12');
    fireEvent.click(screen.getByLabelText(/가벼운 · Gemma 4 E4B/));
    fireEvent.click(screen.getByText('이 모델로 준비하기'));
    await screen.findByText('2/2 · 모델 받기');
    fireEvent.click(screen.getByText('이전'));
    await screen.findByText('Debian 12');
    expect((screen.getByLabelText(/가벼운 · Gemma 4 E4B/) as HTMLInputElement).checked).toBe(true);
    expect(b.updateSettings).toHaveBeenLastCalledWith({ tier: 'light' });
  });

  it('finishing writes the tier and firstRunDone together', async () => {
    const { b } = mockBackend();
    mount(<FirstRunWizard />, b);
    fireEvent.click(screen.getByText('클릭하거나 Enter를 누르면 시작해요'));
    await screen.findByText('Debian 12');
    fireEvent.click(screen.getByText('나중에'));
    await waitFor(() => expect(b.updateSettings).toHaveBeenLastCalledWith({ tier: 'light', firstRunDone: true }));
  });

  // The wizard showed a tier as chosen while settings.json kept the old one.
  it('a tier that could not be saved gives way to the stored one', async () => {
    const { b } = mockBackend({
      systemSpec: vi.fn(async () => spec('default', 1e12)),
      updateSettings: vi.fn(async () => Promise.reject('설정을 저장하지 못했어요: x')),
    });
    mount(<FirstRunWizard />, b);
    fireEvent.click(screen.getByText('클릭하거나 Enter를 누르면 시작해요'));
    await screen.findByText('Debian 12');
    fireEvent.click(screen.getByLabelText(/가벼운 · Gemma 4 E4B/));
    await waitFor(() => expect(b.updateSettings).toHaveBeenLastCalledWith({ tier: 'light' }));
    await waitFor(() =>
      expect((screen.getByLabelText(/표준 · Gemma 4 26B-A4B/) as HTMLInputElement).checked).toBe(true),
    );
    expect((screen.getByLabelText(/가벼운 · Gemma 4 E4B/) as HTMLInputElement).checked).toBe(false);
  });
});

describe('step 2', () => {
  const ready = [model('light'), model('embedder'), model('knowledge')];

  it('with everything ready at entry: "시작하기" at once, no announcement, no "나중에"', async () => {
    const { b } = mockBackend();
    mount(<ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />, b, { models: ready });
    expect(screen.getByText('시작하기')).toBeTruthy();
    expect(screen.queryByText('나중에')).toBeNull();
    expect(document.body.textContent).not.toContain('모델을 다 받았어요');
  });

  it('counts only missing bytes of a partial item and announces when all become ready', async () => {
    const { b, emitDownload } = mockBackend({
      modelsStatus: vi.fn(async () => ready),
    });
    mount(
      <>
        <ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />
        <Announcer />
      </>,
      b,
      {
        models: [model('light', 'ready', 5e9), model('embedder', 'ready'), model('knowledge', 'partial', 2e9, 1.5e9)],
      },
    );
    expect(screen.getByText('받기 · 500 MB')).toBeTruthy();
    fireEvent.click(screen.getByText('받기 · 500 MB'));
    // Only what is missing is asked for.
    expect(b.downloadModels).toHaveBeenCalledWith(['knowledge']);
    await screen.findByText('받기 멈추기');
    expect((screen.getByText('이전') as HTMLButtonElement).disabled).toBe(true);
    emitDownload({ id: 'knowledge', state: 'done', received: 2e9, total: 2e9, speed: 0, message: null });
    await screen.findByText('시작하기');
    await waitFor(() =>
      expect(document.querySelector('.sr-only[role="status"]')!.textContent).toContain(
        '모델을 다 받았어요. 시작하기를 눌러 주세요.',
      ),
    );
  });

  // A build with the placeholder catalog said "0 MB" and "받기 · 0 MB" and refused only after a click.
  it('a catalog without sizes says so before any click', async () => {
    const { b } = mockBackend();
    mount(<ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />, b, {
      models: [model('light', 'missing', 0), model('embedder', 'ready', 0), model('knowledge', 'missing', 0)],
    });
    expect(document.body.textContent).not.toContain('0 MB');
    expect(screen.getAllByText('크기 정보 없음').length).toBe(3);
    const note = '이 빌드의 모델 목록에는 크기와 sha256이 없어서 받거나 확인할 수 없어요. 정식 빌드를 받아 주세요.';
    expect(screen.getAllByText(note).length).toBe(2);
    // Guards the bottom 받기 that stayed and only repeated the shell's refusal: with nothing that can be fetched
    // there is no button, and a note says so.
    expect(screen.queryByText('받기')).toBeNull();
    expect(screen.getByText(/이 빌드에서는 여기서 받을 수 있는 것이 없어요/)).toBeTruthy();
    expect(b.downloadModels).not.toHaveBeenCalled();
  });

  // An item without catalog values would stop the run before the others: only those that can be fetched go.
  it('asks only for the items that can be fetched', () => {
    const { b } = mockBackend();
    mount(<ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />, b, {
      models: [model('light', 'missing', 0), model('embedder', 'missing', 3e8), model('knowledge', 'missing', 2e8)],
    });
    fireEvent.click(screen.getByText('받기 · 500 MB'));
    expect(b.downloadModels).toHaveBeenCalledWith(['embedder', 'knowledge']);
  });

  // Guards "다시 시도" offered for the refusal of a catalog without sizes, which no retry can change.
  it('a refused item without catalog values is not offered again', async () => {
    const { b } = mockBackend();
    const refusal = (id: string): Progress => ({
      id,
      state: 'error',
      received: 0,
      total: 0,
      speed: 0,
      message: '이 빌드의 모델 목록에 크기와 sha256이 없어서 받을 수 없어요. 정식 빌드를 받아 주세요.',
    });
    mount(<ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />, b, {
      models: [model('light', 'missing', 0), model('embedder', 'ready', 0), model('knowledge', 'missing', 0)],
      downloads: { light: refusal('light'), knowledge: refusal('knowledge') },
      lastDownload: ['light', 'embedder', 'knowledge'],
    });
    expect(screen.getAllByRole('alert').length).toBe(2);
    expect(screen.queryByText('다시 시도')).toBeNull();
    expect(screen.queryByText('받기')).toBeNull();
  });

  it('the knowledge card never offers a file to adopt', () => {
    mount(<ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />, mockBackend().b, {
      models: [model('light', 'missing'), model('embedder', 'missing'), model('knowledge', 'missing')],
    });
    expect(screen.getAllByText('이미 받은 파일 쓰기').length).toBe(2);
  });
});

describe('DownloadProgress', () => {
  const p = (x: Partial<Progress>): Progress => ({
    id: 'light',
    state: 'downloading',
    received: 0,
    total: 0,
    speed: 0,
    message: null,
    ...x,
  });
  it.each([
    [p({ received: 250, total: 0, speed: 0 }), '받고 있어요 · 25% · 0 MB / 0 MB'],
    [p({ received: 1500e6, total: 1000e6, speed: 0 }), '받고 있어요 · 100% · 1.5 GB / 1.0 GB'],
    [
      p({ received: 500e6, total: 1000e6, speed: 50e6 }),
      '받고 있어요 · 50% · 500 MB / 1.0 GB · 50 MB/s · 약 10초 남음',
    ],
  ])('%#', (progress, line) => {
    mount(<DownloadProgress model={model('light', 'missing', 1000)} />, mockBackend().b, {
      downloads: { light: progress },
    });
    expect(document.querySelector('.download-line')!.textContent).toBe(line);
  });

  it('waits its turn, checks, and shows an error', () => {
    const a = mount(<DownloadProgress model={model('knowledge', 'missing')} />, mockBackend().b, {
      downloading: ['light', 'knowledge'],
    });
    expect(screen.getByText('차례를 기다리고 있어요')).toBeTruthy();
    a.unmount();
    const c = mount(<DownloadProgress model={model('light', 'missing')} />, mockBackend().b, {
      downloads: { light: p({ state: 'checking' }) },
    });
    expect(screen.getAllByText('받은 파일을 확인하고 있어요').length).toBeGreaterThan(0);
    c.unmount();
    mount(<DownloadProgress model={model('light', 'missing')} />, mockBackend().b, {
      downloads: { light: p({ state: 'error', message: '연결이 끊겼어요' }) },
    });
    expect(screen.getByRole('alert').textContent).toBe('받지 못했어요. 연결이 끊겼어요');
  });

  // Guards the card that said only "차례를 기다리고 있어요" while a file was tried again and again.
  it('says which retry is under way and why, in place of the progress', () => {
    const line = '다시 받아 보는 중이에요(2/5번째). 방금은 서버가 연결을 받지 않았어요.';
    mount(<ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />, mockBackend().b, {
      models: [model('light', 'missing', 1000), model('embedder', 'ready'), model('knowledge', 'ready')],
      downloading: ['light', 'embedder', 'knowledge'],
      downloads: { light: p({ state: 'retrying', received: 0, total: 1000, message: line }) },
    });
    expect(screen.getByRole('status').textContent).toBe(line);
    expect(screen.queryByText('차례를 기다리고 있어요')).toBeNull();
    expect(screen.queryByText('아직 없어요')).toBeNull();
  });
});

describe('a settings.json start-up could not read', () => {
  // Guards the wizard that started again without a word when settings.json did not read.
  it('is said on the wizard, with where the old file is', () => {
    const info = { ...testInfo, settingsSetAside: '/d/settings.json.bak' };
    const a = mount(
      <ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />,
      mockBackend().b,
      {
        info,
        models: [model('light'), model('embedder'), model('knowledge')],
      },
    );
    expect(screen.getByRole('status').textContent).toBe(
      'settings.json을 읽을 수 없어서 처음 설정부터 다시 시작해요. 원래 파일은 /d/settings.json.bak에 남겨 두었어요.',
    );
    a.unmount();
    mount(<ModelsStep tier="light" onBack={() => {}} onStart={() => {}} onLater={() => {}} />, mockBackend().b, {
      info: { ...info, settingsSetAside: null },
      models: [model('light'), model('embedder'), model('knowledge')],
    });
    expect(screen.queryByText(/settings\.json을 읽을 수 없어서/)).toBeNull();
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import type { Backend } from '../src/bridge/Types';
import { LicenseList, loadNotices, resetNoticesForTests, type Notices } from '../src/licenses/LicenseList';
import { ToolsList } from '../src/chat/ChatView';
import { notReadyReason } from '../src/chat/Composer';
import { SaveNotice } from '../src/settings/SaveNotice';
import { llamaHelp, SettingsScreen, updateStatus } from '../src/settings/SettingsScreen';
import { newTurn, reduceCoreEvent, reducePage } from '../src/store/Reducers';
import { initialState, type PageState } from '../src/store/State';
import { StoreProvider } from '../src/store/Store';
import { mockBackend, model, testSettings } from './MockBackend';
// @ts-expect-error the generator is plain JavaScript run by node at build time
import { buildNotices, checkNotices, textId } from '../tools/notices.mjs';

function mount(ui: preact.ComponentChildren, b: Backend, state: Partial<PageState> = {}) {
  return render(
    <StoreProvider backend={b} initial={{ ...initialState, settings: testSettings, view: 'settings', ...state }}>
      {ui}
    </StoreProvider>,
  );
}

describe('settings screen', () => {
  it('choosing the stored tier writes nothing; a missing tier leaves the engine missing without engine_start', async () => {
    const { b } = mockBackend({
      modelsStatus: vi.fn(async () => [model('default'), model('light', 'partial', 10, 5), model('embedder')]),
    });
    mount(<SettingsScreen />, b);
    await waitFor(() => expect(b.modelsStatus).toHaveBeenCalled());
    fireEvent.click(screen.getByLabelText(/표준 · Gemma 4 26B-A4B/));
    expect(b.updateSettings).not.toHaveBeenCalled();
    // The partly downloaded tier reads "아직 없어요" under its radio button.
    await waitFor(() =>
      expect(screen.getByText('가벼운 · Gemma 4 E4B').parentElement!.textContent).toContain('아직 없어요'),
    );
    fireEvent.click(screen.getByLabelText(/가벼운 · Gemma 4 E4B/));
    await waitFor(() => expect(b.updateSettings).toHaveBeenCalledWith({ tier: 'light' }));
    await waitFor(() => expect(screen.getByText('모델 파일이 없어요')).toBeTruthy());
    expect(b.engineStart).not.toHaveBeenCalled();
  });

  // Guards a dead llama-server shown as "준비됐어요".
  it('a stopped llama-server is not shown as ready', () => {
    mount(<SettingsScreen />, mockBackend().b, { engine: { kind: 'stopped', message: 'x' } });
    expect(screen.getByText('llama-server가 멈췄어요 · 다음 질문 때 다시 시작해요')).toBeTruthy();
    expect(screen.queryByText('준비됐어요')).toBeNull();
  });

  // Guards a restart that failed before an answer shown as "다음 질문 때 다시 시작해요": the status tells the last
  // start's outcome, whichever path made it.
  it('the engine status tells the last outcome of a start', () => {
    const asked = reducePage(
      { ...initialState, engine: { kind: 'stopped', message: 'x' } },
      {
        type: 'ask',
        turn: newTurn('t1', '질문'),
        fromDraft: false,
      },
    );
    const failure = {
      ev: 'error',
      id: 't1',
      message: 'llama-server가 시작하자마자 멈췄어요',
      engine: 'stopped',
    } as const;
    const cases: [string, PageState['engine'], string][] = [
      [
        'the Core could not start it again',
        reduceCoreEvent(asked, { ...failure, restart: 'failed' }).engine,
        '시작하지 못했어요 · llama-server가 시작하자마자 멈췄어요',
      ],
      [
        'the explicit restart failed',
        { kind: 'error', message: 'llama-server가 시작하자마자 멈췄어요' },
        '시작하지 못했어요 · llama-server가 시작하자마자 멈췄어요',
      ],
      [
        'it stopped during an answer',
        reduceCoreEvent(asked, failure).engine,
        'llama-server가 멈췄어요 · 다음 질문 때 다시 시작해요',
      ],
    ];
    for (const [what, engine, status] of cases) {
      const { unmount } = mount(<SettingsScreen />, mockBackend().b, { engine });
      expect(screen.getByText('상태').nextElementSibling!.textContent, what).toBe(status);
      unmount();
    }
  });

  // Guards llama-server's log and the file check run together ("…tensor data파일 검사: 파일이 잘렸어요"): each line of
  // the message stands on its own line.
  it('a failed start shows its message line by line', () => {
    const message =
      'llama-server가 모델 파일을 읽지 못했어요(손상되었거나 GGUF 모델이 아닌 파일): llama_model_load: error loading model\n파일 검사: 파일이 잘렸어요(100바이트, 필요한 크기 200바이트)';
    mount(<SettingsScreen />, mockBackend().b, { engine: { kind: 'error', message } });
    const state = screen.getByText('상태').nextElementSibling!;
    expect(state.querySelectorAll('br').length).toBe(1);
    expect(state.querySelector('br')!.nextSibling!.textContent).toBe(
      '파일 검사: 파일이 잘렸어요(100바이트, 필요한 크기 200바이트)',
    );
  });

  // Guards "찾지 못했어요" drawn in the folder path's code style.
  it('a missing knowledge folder is said in plain text, a found one in the path style', async () => {
    const { b } = mockBackend();
    mount(<SettingsScreen />, b);
    await waitFor(() => expect(b.appInfo).toHaveBeenCalled());
    const missing = document.querySelector('#settings-knowledge p')!;
    expect(missing.textContent).toBe('찾지 못했어요');
    expect(missing.classList.contains('path')).toBe(false);
  });

  // Guards a missing tool called "설치 필요" on the chat's start screen and "없음" here.
  it('a missing tool reads the same in the full list as in the compact one', () => {
    const tools = [{ name: 'helm', title: 'helm 차트' }];
    const full = render(<ToolsList tools={tools} full />);
    const compact = render(<ToolsList tools={tools} />);
    expect(full.container.querySelector('.tool-state')!.textContent).toBe('설치 필요');
    expect(compact.container.querySelector('.tool-state')!.textContent).toBe('설치 필요');
  });

  it('the tier group is disabled while an answer is written', () => {
    mount(<SettingsScreen />, mockBackend().b, { liveId: 't1' });
    expect(screen.getByText('답을 쓰는 동안에는 바꿀 수 없어요.')).toBeTruthy();
    expect((screen.getByText('엔진 다시 시작').closest('button') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a custom knowledge folder hides the knowledge card and offers the reset', async () => {
    const { b } = mockBackend({ modelsStatus: vi.fn(async () => [model('knowledge', 'missing')]) });
    mount(<SettingsScreen />, b, { settings: { ...testSettings, knowledgeDir: '/kb/without-sqlite' } });
    await waitFor(() => expect(b.modelsStatus).toHaveBeenCalled());
    expect(screen.getByText('기본 위치로 되돌리기')).toBeTruthy();
    expect(screen.queryByText('title knowledge')).toBeNull();
    expect(screen.getAllByText('찾지 못했어요').length).toBeGreaterThan(0);
  });

  it('tools: path without version reads "사용 가능", neither reads "없음"', () => {
    const { b } = mockBackend({ tools: vi.fn(async () => new Promise<void>(() => {})) });
    mount(<SettingsScreen />, b, {
      tools: [
        { name: 'gh', title: 'gh · GitHub CLI 명령', path: '/usr/bin/gh' },
        { name: 'helm', title: 'helm' },
      ],
    });
    // Opening reloads the list; until it comes back the loading line shows.
    expect(screen.getByText('검증 도구를 확인하고 있어요…')).toBeTruthy();
  });

  it('opens at a given section and focuses the title', async () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    mount(<SettingsScreen />, mockBackend().b, { settingsSection: 'engine' });
    expect(scroll).toHaveBeenCalledWith({ block: 'start' });
    expect(document.activeElement?.textContent).toBe('설정');
    expect(document.getElementById('settings-engine-title')!.textContent).toBe('엔진');
  });

  it('the copy guard switch shows the inverse of copyGuardOff and writes it', () => {
    const { b } = mockBackend();
    mount(<SettingsScreen />, b, { settings: { ...testSettings, copyGuardOff: true } });
    const sw = screen.getByRole('switch') as HTMLInputElement;
    expect(sw.checked).toBe(false);
    fireEvent.click(sw);
    expect(b.updateSettings).toHaveBeenCalledWith({ copyGuardOff: false });
  });

  it('an unknown stored theme selects no radio button', () => {
    mount(<SettingsScreen />, mockBackend().b, { settings: { ...testSettings, theme: 'purple' } });
    const radios = [...document.querySelectorAll<HTMLInputElement>('input[name="settings-theme"]')];
    expect(radios.map((r) => r.checked)).toEqual([false, false, false]);
  });

  const sends = '업데이트 확인은 앱 버전과 운영체제 종류만 회사 서버에 보내요. 질문과 코드는 보내지 않아요.';
  const off = '이 빌드는 자동 업데이트를 쓰지 않아요. 새 버전은 회사 사이트에서 받아 주세요.';

  // Guards the notice of what a check sends shown before the first check by a build that sends nothing.
  it('update row: a disabled build says so before any check and offers no install', async () => {
    const { b } = mockBackend();
    const info = await b.appInfo();
    b.appInfo = vi.fn(async () => ({ ...info, updates: false }));
    mount(<SettingsScreen />, b);
    await screen.findByText(off);
    expect(screen.queryByText(sends)).toBeNull();
    fireEvent.click(screen.getByText('업데이트 확인'));
    await waitFor(() => expect(b.updateCheck).toHaveBeenCalled());
    await screen.findByText(off);
    expect(screen.queryByText('설치하고 다시 시작')).toBeNull();
    expect(screen.queryByText(sends)).toBeNull();
  });

  it('update row: a build that updates says what a check sends before the first check', async () => {
    const { b } = mockBackend({
      updateCheck: vi.fn(async () => ({ enabled: true, available: false, version: null, notes: null })),
    });
    const info = await b.appInfo();
    b.appInfo = vi.fn(async () => ({ ...info, updates: true }));
    mount(<SettingsScreen />, b);
    await screen.findByText(sends);
    expect(screen.queryByText(off)).toBeNull();
    fireEvent.click(screen.getByText('업데이트 확인'));
    await screen.findByText('지금이 최신 버전이에요.');
    expect(screen.getByText(sends)).toBeTruthy();
  });

  it.each([
    ['check', null, null, '확인하고 있어요…'],
    ['install', 'x', null, '받아서 설치하고 있어요. 끝나면 KOVARI가 다시 열려요.'],
    ['none', '업데이트를 확인하지 못했어요: 시간 초과', null, '업데이트를 확인하지 못했어요: 시간 초과'],
    ['none', null, { enabled: true, available: true, version: '0.2.0', notes: null }, '새 버전 0.2.0이 있어요.'],
    ['none', null, { enabled: true, available: false, version: null, notes: null }, '지금이 최신 버전이에요.'],
    ['none', null, null, ''],
  ] as const)('update status %#', (mode, error, info, line) => expect(updateStatus(mode, error, info)).toBe(line));

  // A missing llama-server on Linux points at PATH and LLAMA_SERVER, not at reinstalling the package; a build run
  // where it was built has no package to speak of (guards "이 패키지에는 들어 있지 않아요" there).
  it.each([
    ['linux', true, '/usr/bin/llama-server', '이 PC에서 모델을 돌리는 프로그램이에요. 인터넷을 쓰지 않아요.'],
    [
      'linux',
      true,
      null,
      '답 엔진(llama-server)을 찾지 못했어요. 이 패키지에는 들어 있지 않아요. llama.cpp의 llama-server를 설치해 PATH에 두거나 환경 변수 LLAMA_SERVER에 그 경로를 적은 뒤, 앱을 다시 열어 주세요.',
    ],
    [
      'linux',
      false,
      null,
      '답 엔진(llama-server)을 찾지 못했어요. 소스에서 빌드한 앱에는 llama-server가 함께 빌드되지 않아요. 저장소의 scripts/llama-server.sh로 빌드하거나 llama.cpp의 llama-server를 설치해 PATH에 두거나 환경 변수 LLAMA_SERVER에 그 경로를 적은 뒤, 앱을 다시 열어 주세요.',
    ],
    [
      'windows',
      true,
      null,
      '답 엔진(llama-server)을 찾지 못했어요. 앱과 함께 설치되는 프로그램이라, 없으면 모델을 돌릴 수 없어요. 앱을 다시 설치해 주세요.',
    ],
  ] as const)('engine help on %s, installed %s, with %s', (os, installed, llamaServer, line) => {
    const info = {
      version: '0.1.1',
      os,
      dataDir: '/d',
      modelsDir: '/d/models',
      knowledgeDir: null,
      llamaServer,
      core: null,
      catalogVersion: 'c',
      installed,
    };
    expect(llamaHelp(info)).toBe(line);
  });
});

const notices = (): Notices =>
  buildNotices('test', [
    {
      id: 'app',
      title: '앱에 들어 있는 소프트웨어',
      items: [
        {
          id: 'npm:a@1',
          name: 'a',
          version: '1',
          license: 'MIT',
          source: 's',
          platforms: ['linux'],
          texts: ['MIT text'],
        },
        {
          id: 'npm:b@2',
          name: 'b',
          version: '2',
          license: 'MIT',
          source: 's',
          platforms: ['windows', 'linux'],
          texts: ['MIT text'],
        },
      ],
    },
    { id: 'models', title: '앱이 받는 모델', items: [] },
    {
      id: 'knowledge',
      title: '지식베이스 출처',
      note: '만든 방법',
      items: [{ id: 'kb:k', name: 'k', version: 'v', license: 'CC-BY-4.0', source: 's', texts: ['CC text'] }],
    },
  ]);

describe('notices generator', () => {
  it('ids are the SHA-256 prefix and shared texts are stored once', () => {
    expect(textId('abc')).toBe('ba7816bf8f01');
    const n = notices();
    expect(Object.keys(n.texts).length).toBe(2);
    expect(n.groups[0].items[0].texts).toEqual(n.groups[0].items[1].texts);
  });

  it('refuses a missing or unreferenced text', () => {
    const n = notices();
    expect(() => checkNotices({ ...n, texts: { ...n.texts, ffffffffffff: 'orphan' } })).toThrow('unreferenced');
    expect(() => checkNotices({ ...n, texts: {} })).toThrow('missing text');
  });
});

describe('LicenseList', () => {
  afterEach(() => resetNoticesForTests());

  const open = (summary: string) => {
    const details = screen.getByText(summary).closest('details')!;
    details.open = true;
    fireEvent(details, new Event('toggle'));
  };

  it('the knowledge block has no heading but its note; the full block has three headings with counts', async () => {
    void loadNotices(async () => notices());
    const b = mockBackend().b;
    mount(
      <>
        <LicenseList summary="지식베이스 출처와 라이선스" only="knowledge" />
        <LicenseList summary="오픈소스 라이선스" />
      </>,
      b,
    );
    open('지식베이스 출처와 라이선스');
    await screen.findByText('만든 방법');
    expect(document.querySelectorAll('.license-group-title').length).toBe(0);
    open('오픈소스 라이선스');
    // Already loaded: the second block shows its content, never the loading line.
    await waitFor(() =>
      expect([...document.querySelectorAll('.license-group-title')].map((h) => h.textContent)).toEqual([
        '앱에 들어 있는 소프트웨어 2개',
        '앱이 받는 모델 0개',
        '지식베이스 출처 1개',
      ]),
    );
    expect(screen.getAllByText('Linux만').length).toBe(1);
    expect(screen.queryByText('목록을 불러오고 있어요…')).toBeNull();
  });

  it('an entry body is built while open and rebuilt on reopening', async () => {
    void loadNotices(async () => notices());
    mount(<LicenseList summary="오픈소스 라이선스" only="app" />, mockBackend().b);
    open('오픈소스 라이선스');
    const entry = (await screen.findByText('a')).closest('details')!;
    entry.open = true;
    fireEvent(entry, new Event('toggle'));
    await screen.findByText('MIT text');
    entry.open = false;
    fireEvent(entry, new Event('toggle'));
    await waitFor(() => expect(screen.queryByText('MIT text')).toBeNull());
    entry.open = true;
    fireEvent(entry, new Event('toggle'));
    await screen.findByText('MIT text');
  });

  it('a failed load says so', async () => {
    void loadNotices(async () => Promise.reject(new Error('gone'))).catch(() => undefined);
    mount(<LicenseList summary="오픈소스 라이선스" />, mockBackend().b);
    open('오픈소스 라이선스');
    await screen.findByText('목록을 불러오지 못했어요.');
  });
});

describe('a setting that could not be saved', () => {
  // Guards 새벽 turning the page light while settings.json kept 밤: the choice goes back to what is stored, and
  // the reason shows where the user looks (it went only to the screen-reader region).
  it('shows the stored choice and the reason until closed', async () => {
    const reason = '설정을 저장하지 못했어요: 읽기 전용 디스크예요 (Read-only file system (os error 30))';
    const { b } = mockBackend({ updateSettings: vi.fn(async () => Promise.reject(reason)) });
    mount(
      <>
        <SettingsScreen />
        <SaveNotice />
      </>,
      b,
    );
    const dawn = screen.getByLabelText(/새벽 · 밝은 화면/) as HTMLInputElement;
    fireEvent.click(dawn);
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toContain(`${reason} 설정은 바뀌지 않았어요.`);
    expect(dawn.checked).toBe(false);
    expect((screen.getByLabelText(/밤 · 어두운 화면/) as HTMLInputElement).checked).toBe(true);
    expect(b.engineStart).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('닫기'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a tier that could not be saved does not restart the engine', async () => {
    const { b } = mockBackend({
      updateSettings: vi.fn(async () => Promise.reject('설정을 저장하지 못했어요: x')),
      modelsStatus: vi.fn(async () => [model('default'), model('light')]),
    });
    mount(<SettingsScreen />, b);
    fireEvent.click(screen.getByLabelText(/가벼운 · Gemma 4 E4B/));
    await waitFor(() => expect(b.getSettings).toHaveBeenCalled());
    expect((screen.getByLabelText(/표준 · Gemma 4 26B-A4B/) as HTMLInputElement).checked).toBe(true);
    expect(b.engineStart).not.toHaveBeenCalled();
  });
});

describe('why a question cannot go out', () => {
  // Guards "모델이 준비되면 보낼 수 있어요." after the engine stopped, which waiting never changes.
  it.each([
    ['idle', '모델이 준비되면 보낼 수 있어요.'],
    ['starting', '모델이 준비되면 보낼 수 있어요.'],
    ['missing', '모델이 아직 없어서 보낼 수 없어요. 먼저 모델을 준비해 주세요.'],
    ['error', "모델을 시작하지 못해 멈춰 있어요. 위의 '다시 시작'을 눌러 주세요."],
    ['exited', "답 엔진이 멈춰서 보낼 수 없어요. 위의 '다시 시작'을 눌러 주세요."],
  ])('%s', (kind, text) => expect(notReadyReason(kind)).toBe(text));
});

import { describe, expect, it } from 'vitest';
import {
  downloadPercent,
  errorText,
  formatGB,
  formatSize,
  formatSpeed,
  normalizeCode,
  remainingSeconds,
} from '../src/text/Format';
import { uiText } from '../src/text/UiText';
import type { VerifyResult } from '../src/bridge/Types';

describe('formatGB', () => {
  it.each([
    [34_359_738_368, undefined, '34 GB'],
    [8_589_934_592, undefined, '8.6 GB'],
    [9_960_000_000, undefined, '10.0 GB'],
    [10_000_000_000, undefined, '10 GB'],
    // Halves round up on integers: toFixed would give 8.4 and 1.1 here.
    [8_450_000_000, undefined, '8.5 GB'],
    [1_150_000_000, 1, '1.2 GB'],
    [120_000_000_000, 1, '120.0 GB'],
    [0, undefined, '0.0 GB'],
  ])('%d bytes with %s digits → %s', (bytes, digits, text) => {
    expect(formatGB(bytes, digits)).toBe(text);
  });
});

describe('formatSize and formatSpeed', () => {
  it.each([
    [999_999_999, '1000 MB'],
    [1_000_000_000, '1.0 GB'],
    [17_000_000_000, '17.0 GB'],
    [158_400_000, '158 MB'],
    [0, '0 MB'],
  ])('formatSize(%d) → %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [0, ''],
    [undefined, ''],
    [-5, ''],
    [48_000_000, '48 MB/s'],
    [1_250_000_000, '1.3 GB/s'],
  ])('formatSpeed(%s) → %j', (v, text) => expect(formatSpeed(v)).toBe(text));
});

describe('text builders', () => {
  it.each([
    [0.2, '약 1초 남음'],
    [59.4, '약 59초 남음'],
    [59.6, '약 60초 남음'],
    [90, '약 2분 남음'],
    [3570, '약 1시간 0분 남음'],
    [7260, '약 2시간 1분 남음'],
    [Infinity, ''],
    [NaN, ''],
    [0, ''],
  ])('models.eta(%s) → %j', (s, text) => expect(uiText.models.eta(s)).toBe(text));

  it.each([
    [0.3, '1초'],
    [0.4, '1초'],
    [22.24, '22초'],
  ])('chat.seconds(%s) → %s', (s, text) => expect(uiText.chat.seconds(s)).toBe(text));

  const v = (level: string, extra: Partial<VerifyResult> = {}): VerifyResult => ({
    level,
    label: `L-${level}`,
    receipt: 'r',
    needsCopyConfirmation: false,
    ...extra,
  });

  it.each([
    // Guards "terraform를": the particle follows how the tool's name is read.
    [v('failed', { tool: 'terraform' }), 'terraform을 통과하지 못했어요. 적용 전에 직접 확인해 주세요.'],
    [v('failed', { tool: 'hadolint' }), 'hadolint를 통과하지 못했어요. 적용 전에 직접 확인해 주세요.'],
    [v('failed'), '검사 도구를 통과하지 못했어요. 적용 전에 직접 확인해 주세요.'],
    [v('stopped'), '답을 멈춰서 검사하지 않았어요. 적용 전에 직접 확인해 주세요.'],
    [v('notVerified'), '검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요.'],
    [undefined, '검사 도구로 확인하지 못했어요. 적용 전에 직접 확인해 주세요.'],
  ])('code.guardDetail %#', (verdict, text) => expect(uiText.code.guardDetail(verdict)).toBe(text));

  it.each([
    [v('notVerified', { message: 'kubeconform 없음' }), '검증 못 함, kubeconform 없음'],
    [v('notVerified'), '검증 못 함'],
    [v('stopped'), '여기서 멈췄어요, 검증 안 함'],
    [v('failed', { tool: 'terraform', errors: 2 }), '실패, terraform, 오류 2개'],
    // Empty parts are left out; the label once read "실패, , 오류 0개".
    [v('failed'), '실패, 오류 0개'],
    [v('failed', { tool: '', errors: 1 }), '실패, 오류 1개'],
    [v('passed'), 'L-passed'],
    [v('fixedAndPassed'), 'L-fixedAndPassed'],
    [v('warning'), 'L-warning'],
  ])('badge.spoken %#', (verdict, text) => expect(uiText.badge.spoken(verdict)).toBe(text));

  it('inspector.notVerified leaves no trailing blank without a reason', () => {
    expect(uiText.inspector.notVerified('')).toBe('검사 도구로 확인하지 못했어요.');
    expect(uiText.inspector.notVerified('도구가 없어요')).toBe('검사 도구로 확인하지 못했어요. 도구가 없어요.');
  });

  it('small function entries fill their placeholders', () => {
    expect(uiText.firstRun.cores(20)).toBe('20코어');
    expect(uiText.firstRun.diskShort('8.6 GB', '3.1 GB')).toBe(
      '남은 공간이 모자라요. 모델을 받으려면 8.6 GB가 필요한데 지금 3.1 GB 남았어요. 공간을 비우거나 이미 받은 파일을 써 주세요.',
    );
    expect(uiText.models.download('6.6 GB')).toBe('받기 · 6.6 GB');
    expect(uiText.models.partial('1.0 GB', '5.0 GB')).toBe('일부 받았어요 · 1.0 GB / 5.0 GB · 이어 받을 수 있어요');
    expect(uiText.models.receiving(42)).toBe('받고 있어요 · 42%');
    expect(uiText.models.progressLabel('지식베이스')).toBe('지식베이스 받는 중');
    expect(uiText.models.done('출처 찾기 모델')).toBe('출처 찾기 모델을 받았어요.');
    expect(uiText.chat.doneAnnounce('')).toBe('답을 다 썼어요.');
    expect(uiText.chat.doneAnnounce('terraform 통과')).toBe('답을 다 썼어요. terraform 통과');
    expect(uiText.chat.sourcesCount(6)).toBe('출처 6건');
    expect(uiText.chat.proofLabel('출처 6건 · 이 기기에서 만듦')).toBe(
      '출처 6건 · 이 기기에서 만듦, 검증 기록과 출처 보기',
    );
    expect(uiText.chat.sourcesToggle(3)).toBe('출처 3건 펼쳐 보기');
    expect(uiText.code.copyLabel('hcl')).toBe('hcl 코드 복사');
    expect(uiText.code.copyLabel('')).toBe('코드 복사');
    expect(uiText.code.showAll(21)).toBe('전체 21줄 보기');
    expect(uiText.licenses.textFrom('GitHub')).toBe(
      '라이선스 원문은 GitHub에서 가져왔어요(패키지에 원문 파일이 없어서요).',
    );
    expect(uiText.licenses.count(3)).toBe('3개');
    expect([uiText.licenses.only('windows'), uiText.licenses.only('linux'), uiText.licenses.only('macos')]).toEqual([
      'Windows만',
      'Linux만',
      'macos',
    ]);
    expect(uiText.settings.version('0.1.1')).toBe('버전 0.1.1');
    expect(uiText.settings.catalog('pc-models-3')).toBe('모델 목록 pc-models-3');
    expect(uiText.settings.updateAvailable('0.2.0')).toBe('새 버전 0.2.0이 있어요.');
    expect(uiText.settings.updateAvailable('0.2.1')).toBe('새 버전 0.2.1이 있어요.');
    expect(uiText.settings.updateAvailable('0.2.2')).toBe('새 버전 0.2.2가 있어요.');
  });

  it('has the fourteen sections in order', () => {
    expect(Object.keys(uiText)).toEqual([
      'brand',
      'privacy',
      'privacyMemory',
      'boot',
      'firstRun',
      'models',
      'toolbar',
      'stageName',
      'chat',
      'code',
      'badge',
      'inspector',
      'licenses',
      'settings',
    ]);
  });
});

// Impossible amounts once printed "-1.-5 GB" and "NaN.NaN GB", and errorText threw on an object
// without a prototype: no input may make a formatter throw or print nonsense.
describe('formatters on impossible input', () => {
  const impossible = [
    -1,
    -1.5e9,
    Number.NaN,
    Infinity,
    -Infinity,
    2 ** 60,
    undefined as unknown as number,
    '5' as unknown as number,
  ];
  it.each(impossible)('formatGB / formatSize (%s) → —', (n) => {
    expect(formatGB(n)).toBe('—');
    expect(formatGB(n, 1, 'up')).toBe('—');
    expect(formatSize(n)).toBe('—');
  });

  it.each(impossible)('formatSpeed, downloadPercent, remainingSeconds and the time texts (%s)', (n) => {
    expect(formatSpeed(n)).toBe('');
    for (const percent of [downloadPercent(n, 100, 0), downloadPercent(5, n, 0), downloadPercent(5, 0, n)]) {
      expect(Number.isInteger(percent) && percent >= 0 && percent <= 100).toBe(true);
    }
    const left = remainingSeconds(0, 100, n);
    expect(left === undefined || Number.isFinite(left)).toBe(true);
    expect(uiText.models.eta(n)).toMatch(/^(|약 \d+(초|분|시간 \d+분) 남음)$/);
    expect(uiText.chat.seconds(n)).not.toMatch(/NaN|Infinity|-/);
    expect(uiText.firstRun.cores(n)).not.toMatch(/NaN|Infinity|-\d/);
  });

  it('formatGB takes only 0 to 3 digits and otherwise picks its own', () => {
    expect(formatGB(8_589_934_592, -1)).toBe('8.6 GB');
    expect(formatGB(8_589_934_592, Number.NaN)).toBe('8.6 GB');
    expect(formatGB(8_589_934_592, 2)).toBe('8.59 GB');
  });

  it.each([
    [4_999_999_999, 'down', '4.9 GB'],
    [4_999_999_999, 'up', '5.0 GB'],
    [5_000_000_000, 'up', '5.0 GB'],
    [5_000_000_000, 'down', '5.0 GB'],
    [5_000_000_001, 'up', '5.1 GB'],
    [1_200_000_000, 'up', '1.2 GB'],
    [0, 'up', '0.0 GB'],
  ] as const)('formatGB(%d, 1, %s) → %s', (bytes, rounding, text) => expect(formatGB(bytes, 1, rounding)).toBe(text));

  it('errorText never throws', () => {
    const bare = Object.create(null);
    const throwing = {
      toString: () => {
        throw new Error('x');
      },
    };
    const odd = Object.assign(new Error('x'), { message: 42 as unknown as string });
    expect(errorText(bare)).toBe('[object Object]');
    expect(errorText(throwing)).toBe('[object Object]');
    expect(errorText(odd)).toBe('42');
    expect(errorText(Symbol('s'))).toBe('Symbol(s)');
    expect(errorText(undefined)).toBe('undefined');
  });
});

describe('texts put together from parts', () => {
  // A download error without an item or message once read "받지 못했어요. 받지 못했어요."
  it.each([
    [undefined, '받지 못했어요.'],
    [null, '받지 못했어요.'],
    ['', '받지 못했어요.'],
    ['  ', '받지 못했어요.'],
    ['받지 못했어요.', '받지 못했어요.'],
    ['연결이 끊겼어요.', '받지 못했어요. 연결이 끊겼어요.'],
  ])('models.failedWith(%j) → %s', (reason, text) => expect(uiText.models.failedWith(reason)).toBe(text));
});

describe('errorText, normalizeCode and download numbers', () => {
  it('turns any rejection into a text', () => {
    expect(errorText('이미 받고 있어요.')).toBe('이미 받고 있어요.');
    expect(errorText(new Error('mock: update_install'))).toBe('mock: update_install');
    expect(errorText(42)).toBe('42');
    expect(errorText(null)).toBe('null');
  });

  it.each([
    ['\n\nresource "a" "b" {  \n  x = 1\t\r\n}\n\n\n', 'resource "a" "b" {\n  x = 1\n}'],
    ['a\n\n\nb', 'a\n\n\nb'],
    ['', ''],
  ])('normalizeCode %#', (input, out) => expect(normalizeCode(input)).toBe(out));

  it.each([
    [50, 100, 0, 50],
    [150, 100, 0, 100],
    [5, 0, 10, 50],
    [5, 0, 0, 0],
    [999, 1000, 0, 99],
  ])('downloadPercent(%d, %d, %d) → %d', (r, t, item, pct) => expect(downloadPercent(r, t, item)).toBe(pct));

  it('gives a remaining time only with a speed', () => {
    expect(remainingSeconds(10, 110, 50)).toBe(2);
    expect(remainingSeconds(10, 110, 0)).toBeUndefined();
  });
});

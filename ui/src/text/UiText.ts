// The page's one Korean text table: every word the page shows or speaks, plus a few text builders.
import type { VerifyResult } from '../bridge/Types';
import { withParticle } from './Particles';

const guardTail = ' 적용 전에 직접 확인해 주세요.';

// A count as a whole number, or the neutral mark when it cannot be one.
const count = (n: number) => (Number.isFinite(n) && n >= 0 ? String(Math.round(n)) : '—');

// "받지 못했어요." with the reason behind it, said once: a missing reason, or one that is the same
// sentence, gives the sentence alone.
const failed = '받지 못했어요.';

function failedWith(reason?: string | null): string {
  const said = (reason ?? '').trim();
  return said && said !== failed ? `${failed} ${said}` : failed;
}

function eta(s: number): string {
  if (!Number.isFinite(s) || s <= 0) return '';
  if (s < 60) return `약 ${Math.max(1, Math.round(s))}초 남음`;
  const minutes = Math.round(s / 60);
  if (minutes < 60) return `약 ${minutes}분 남음`;
  return `약 ${Math.floor(minutes / 60)}시간 ${minutes % 60}분 남음`;
}

export const uiText = Object.freeze({
  brand: {
    name: 'KOVARI',
    spoken: '코바리',
    slogan: ['인프라 질문에 이 PC 안에서 답해요.', '만든 코드는 검사 도구로 확인해요.'] as const,
    tail: 'KOVARI · 오프라인 인프라 도우미',
    tailSpoken: '코바리, 오프라인 인프라 도우미',
  },
  privacy: '질문과 코드는 이 PC 밖으로 나가지 않아요.',
  privacyMemory: '대화는 저장하지 않아요. 앱을 닫으면 사라져요.',
  boot: {
    loading: 'KOVARI를 여는 중이에요',
    failed: '설정을 읽지 못했어요.',
    retry: '다시 시도',
  },
  firstRun: {
    hint: '클릭하거나 Enter를 누르면 시작해요',
    title: 'KOVARI를 준비할게요',
    titleSpoken: '코바리를 준비할게요',
    step1: '1/2 · 이 PC 확인',
    step2: '2/2 · 모델 받기',
    pcTitle: '이 PC',
    pcChecking: '이 PC를 살펴보고 있어요…',
    pcFailed: '이 PC를 확인하지 못했어요.',
    os: '운영체제',
    cpu: 'CPU',
    ram: '메모리(RAM)',
    gpu: '그래픽 카드',
    noGpu: '찾지 못했어요',
    unified: '메모리를 함께 써요',
    disk: '남은 공간',
    cores: (cores: number) => `${count(cores)}코어`,
    pickTitle: '답할 모델 고르기',
    recommended: '추천',
    tierDefault: '표준 · Gemma 4 26B-A4B',
    tierLight: '가벼운 · Gemma 4 E4B',
    tooSmall: '이 PC는 가벼운 모델에도 조금 부족해요. 써 볼 수는 있지만 느리거나 멈출 수 있어요.',
    diskShort: (need: string, free: string) =>
      `남은 공간이 모자라요. 모델을 받으려면 ${withParticle(need, 'subject')} 필요한데 지금 ${free} 남았어요. 공간을 비우거나 이미 받은 파일을 써 주세요.`,
    next: '이 모델로 준비하기',
    later: '나중에',
    back: '이전',
    modelsLead: '고른 모델, 출처 찾기 모델, 지식베이스를 이 PC에 받아요. 받는 동안 다른 일을 해도 돼요.',
    resume: '끊겨도 이어 받아요. 다음에 다시 받으면 받은 곳부터 이어요.',
    nothingToFetch:
      "이 빌드에서는 여기서 받을 수 있는 것이 없어요. 이미 받은 모델 파일이 있으면 설정에서 '이미 받은 파일 쓰기'로 넣어 주세요.",
    // start-up found a settings.json it could not read and kept it aside.
    setAside: (path: string) =>
      `settings.json을 읽을 수 없어서 처음 설정부터 다시 시작해요. 원래 파일은 ${path}에 남겨 두었어요.`,
    start: '시작하기',
    allReady: '모델을 다 받았어요. 시작하기를 눌러 주세요.',
  },
  models: {
    download: (size: string) => `받기 · ${size}`,
    downloadOne: '받기',
    // A build whose catalog carries no real sizes and digests (placeholders) cannot fetch or check.
    sizeUnknown: '크기 정보 없음',
    noCatalogValues: '이 빌드의 모델 목록에는 크기와 sha256이 없어서 받거나 확인할 수 없어요. 정식 빌드를 받아 주세요.',
    stop: '받기 멈추기',
    useFile: '이미 받은 파일 쓰기',
    pickTitle: '모델 파일(.gguf) 고르기',
    pickFilter: 'GGUF 모델',
    checkingFile: '파일을 확인하고 있어요. 큰 파일은 1분쯤 걸려요.',
    usedFile: '이 파일을 쓸게요.',
    browserPick: '브라우저 미리보기에서는 파일을 고를 수 없어요.',
    ready: '받았어요',
    partial: (have: string, total: string) => `일부 받았어요 · ${have} / ${total} · 이어 받을 수 있어요`,
    missing: '아직 없어요',
    receiving: (percent: number) => `받고 있어요 · ${percent}%`,
    verifying: '받은 파일을 확인하고 있어요',
    waiting: '차례를 기다리고 있어요',
    retrying: '다시 받아 보는 중이에요.',
    progressLabel: (title: string) => `${title} 받는 중`,
    failed,
    failedWith,
    retry: '다시 시도',
    stopped: '받기를 멈췄어요. 다시 받으면 이어 받아요.',
    done: (title: string) => `${withParticle(title, 'object')} 받았어요.`,
    where: '저장 위치',
    eta,
  },
  toolbar: {
    inspector: '검증 기록',
    inspectorHelp: '검증 기록과 출처 보기',
    newChat: '새 대화',
    settings: '설정',
    back: '대화로 돌아가기',
    mainNav: '주 메뉴',
  },
  stageName: {
    load: '기다리는 중',
    search: '출처 찾는 중',
    write: '답 쓰는 중',
    verify: '검증하는 중',
  } as Record<string, string>,
  chat: {
    heading: '대화',
    placeholder: '무엇을 만들거나 고칠까요?',
    inputLabel: '코바리에게 질문하기',
    send: '보내기',
    stop: '멈추기',
    stopLabel: '답 만들기 멈추기',
    help: 'Enter로 보내기 · Shift+Enter로 줄 바꾸기 · Esc로 멈추기',
    emptyTitle: '인프라 질문을 기다리고 있어요',
    emptyBody: 'Terraform · Kubernetes · AWS CLI · CI/CD 질문에 기기 안에서 답하고, 만든 코드는 검사 도구로 확인해요.',
    examples: [
      'S3 로그 버킷을 90일 뒤 지우고 싶어요',
      'HPA가 unknown으로 떠요',
      'GitHub Actions에 OIDC 역할을 붙이고 싶어요',
    ] as const,
    exampleHint: '입력창에 채워요. 보내지는 않아요.',
    examplesLabel: '예시 질문',
    missingTitle: '모델이 아직 없어요',
    missingBody: '답하려면 이 PC에 모델 파일이 있어야 해요. 모델을 받거나, 이미 받은 파일을 골라 주세요.',
    missingAction: '모델 준비하기',
    noKnowledgeTitle: '지식베이스가 없어요',
    noKnowledgeBody: '지금은 출처 없이 답해요. 지식베이스를 받으면 공식 문서·스키마에서 출처를 찾아 함께 보여 줘요.',
    noKnowledgeAction: '지식베이스 받기',
    loadingModel: '모델을 불러오고 있어요. 처음 한 번은 1분쯤 걸려요.',
    loadingName: '기다리는 중',
    engineFailed: '모델을 시작하지 못했어요.',
    engineRetry: '다시 시작',
    openSettings: '설정 열기',
    coreExited: 'KOVARI Core가 멈췄어요. 다시 시작해 주세요.',
    coreExitedTitle: '답 엔진이 멈췄어요.',
    notReadyHint: '모델이 준비되면 보낼 수 있어요.',
    // Waiting changes nothing after these: the engine stopped, and the banner above starts it again.
    notReadyFailed: "모델을 시작하지 못해 멈춰 있어요. 위의 '다시 시작'을 눌러 주세요.",
    notReadyExited: "답 엔진이 멈춰서 보낼 수 없어요. 위의 '다시 시작'을 눌러 주세요.",
    notReadyMissing: '모델이 아직 없어서 보낼 수 없어요. 먼저 모델을 준비해 주세요.',
    question: '내 질문',
    aiLabel: 'AI 생성',
    seconds: (seconds: number) => (Number.isFinite(seconds) ? `${Math.max(1, Math.round(seconds))}초` : ''),
    stopped: '여기서 멈췄어요',
    answerCut: '답이 너무 길어서 여기까지만 보여 드려요.',
    cutReceipt: '길어서 끊긴 답',
    retryAsk: '다시 묻기',
    failNote: '고치지 못한 부분이 있어요. 아래 오류를 확인해 주세요.',
    doneAnnounce: (label: string) => (label ? `답을 다 썼어요. ${label}` : '답을 다 썼어요.'),
    stoppedAnnounce: '멈췄어요.',
    madeHere: '이 기기에서 만듦',
    sourcesCount: (count: number) => `출처 ${count}건`,
    proofLabel: (summary: string) => `${summary}, 검증 기록과 출처 보기`,
    sourcesToggle: (count: number) => `출처 ${count}건 펼쳐 보기`,
    crisis:
      '혼자 견디지 않으셔도 돼요. 자살예방상담전화 109에 전화하면 24시간 누구와든 이야기할 수 있어요. 지금 위험하다면 119에 연락해 주세요.',
    crisisSpoken:
      '혼자 견디지 않으셔도 돼요. 자살예방상담전화 일공구에 전화하면 24시간 누구와든 이야기할 수 있어요. 지금 위험하다면 일일구에 연락해 주세요.',
  },
  code: {
    fallbackLang: '코드',
    copyLabel: (language: string) => (language ? `${language} 코드 복사` : '코드 복사'),
    copied: '복사했어요',
    showAll: (count: number) => `전체 ${count}줄 보기`,
    fold: '접기',
    guardTitle: '검증되지 않은 코드예요',
    guardDetail: (verify?: VerifyResult | null) => {
      if (verify?.level === 'failed')
        return `${withParticle(verify.tool || '검사 도구', 'object')} 통과하지 못했어요.${guardTail}`;
      if (verify?.level === 'stopped') return `답을 멈춰서 검사하지 않았어요.${guardTail}`;
      return `검사 도구로 확인하지 못했어요.${guardTail}`;
    },
    guardAnyway: '그래도 복사',
    guardCancel: '취소',
    guardDontAsk: '다시 묻지 않기',
  },
  badge: {
    // The mark of an answer stopped before its code was checked, as the Core words a stopped verdict.
    stopped: '멈춤 · 검증 안 함',
    spoken: (verify: VerifyResult) => {
      switch (verify.level) {
        case 'notVerified':
          return verify.message ? `검증 못 함, ${verify.message}` : '검증 못 함';
        case 'stopped':
          return '여기서 멈췄어요, 검증 안 함';
        case 'failed':
          // Empty parts are left out: no ", ," when the tool is not named.
          return ['실패', verify.tool ?? '', `오류 ${count(verify.errors ?? 0)}개`].filter(Boolean).join(', ');
        default:
          return verify.label;
      }
    },
  },
  inspector: {
    title: '검증 기록',
    close: '검증 기록 닫기',
    empty: '질문을 보내면 여기에 검증 과정과 출처가 보여요.',
    checked: '문법과 스키마를 확인했어요. 실제 AWS 계정에 적용한 결과는 아니에요.',
    // Some code was checked and some not: the blocks marked "검증 못 함", or else what the verdict names.
    checkedSome: (blocks: number, unchecked: string) =>
      `일부 코드만 문법과 스키마를 확인했어요. ${
        // The Core joins the unchecked parts with " · ", which here would read as one part.
        blocks > 0 ? `코드 블록 ${count(blocks)}개는` : withParticle(unchecked.split(' · ').join(', '), 'topic')
      } 확인하지 못했어요. 실제 AWS 계정에 적용한 결과는 아니에요.`,
    notVerified: (reason: string) =>
      reason ? `검사 도구로 확인하지 못했어요. ${reason}.` : '검사 도구로 확인하지 못했어요.',
    stopped: '답을 멈춰서 검사하지 않았어요.',
    timeline: '검증 과정',
    sources: '출처',
    kind: {
      info: '진행',
      passed: '통과',
      warning: '경고',
      failed: '실패',
      unavailable: '확인 못 함',
    } as Record<string, string>,
    added: '더한 줄',
    removed: '뺀 줄',
    gap: '바뀌지 않은 줄 생략',
    question: '질문',
  },
  licenses: {
    loading: '목록을 불러오고 있어요…',
    failed: '목록을 불러오지 못했어요.',
    source: '원본',
    textFrom: (source: string) => `라이선스 원문은 ${source}에서 가져왔어요(패키지에 원문 파일이 없어서요).`,
    count: (count: number) => `${count}개`,
    only: (platform: string) => (platform === 'windows' ? 'Windows만' : platform === 'linux' ? 'Linux만' : platform),
  },
  settings: {
    title: '설정',
    modelsTitle: '모델',
    tierTitle: '답할 모델',
    tierHelp: '바꾸면 모델을 다시 불러와요.',
    tierBusy: '답을 쓰는 동안에는 바꿀 수 없어요.',
    knowledgeTitle: '지식베이스',
    knowledgeFound: '이 폴더의 공식 문서·스키마에서 출처를 찾아요.',
    knowledgeMissing: '찾지 못했어요',
    knowledgeMissingHelp:
      '지식베이스가 없어서 출처 없이 답해요. 아래에서 받거나, infra.sqlite가 있는 폴더를 골라 주세요.',
    knowledgePick: '폴더 고르기…',
    knowledgePickTitle: 'infra.sqlite가 있는 지식베이스 폴더 고르기',
    knowledgeReset: '기본 위치로 되돌리기',
    knowledgeSources: '지식베이스 출처와 라이선스',
    engineTitle: '엔진',
    llama: '답 엔진(llama-server)',
    llamaFound: '이 PC에서 모델을 돌리는 프로그램이에요. 인터넷을 쓰지 않아요.',
    llamaMissing:
      '답 엔진(llama-server)을 찾지 못했어요. 앱과 함께 설치되는 프로그램이라, 없으면 모델을 돌릴 수 없어요. 앱을 다시 설치해 주세요.',
    // The Linux package does not carry llama-server, so reinstalling cannot help there.
    llamaMissingLinux:
      '답 엔진(llama-server)을 찾지 못했어요. 이 패키지에는 들어 있지 않아요. llama.cpp의 llama-server를 설치해 PATH에 두거나 환경 변수 LLAMA_SERVER에 그 경로를 적은 뒤, 앱을 다시 열어 주세요.',
    // A build run where it was built: there is no package, and the repository builds llama-server itself.
    llamaMissingSource:
      '답 엔진(llama-server)을 찾지 못했어요. 소스에서 빌드한 앱에는 llama-server가 함께 빌드되지 않아요. 저장소의 scripts/llama-server.sh로 빌드하거나 llama.cpp의 llama-server를 설치해 PATH에 두거나 환경 변수 LLAMA_SERVER에 그 경로를 적은 뒤, 앱을 다시 열어 주세요.',
    core: 'KOVARI Core',
    coreMissing: 'KOVARI Core(kovari-pc)를 찾지 못했어요. 앱을 다시 설치해 주세요.',
    notFound: '찾지 못했어요',
    engineStateLabel: '상태',
    engineState: {
      idle: '아직 시작하지 않았어요',
      starting: '모델을 불러오고 있어요',
      ready: '준비됐어요',
      missing: '모델 파일이 없어요',
      error: '시작하지 못했어요',
      exited: '멈췄어요',
      stopped: 'llama-server가 멈췄어요 · 다음 질문 때 다시 시작해요',
    } as Record<string, string>,
    engineRestart: '엔진 다시 시작',
    toolsTitle: '이 PC에서 쓸 수 있는 검증 도구',
    toolsHelp:
      '답의 코드를 이 도구로 검사하고, 틀리면 한 번 고쳐서 다시 확인해요. 문법과 스키마를 확인할 뿐 실제 배포 결과를 보장하지는 않아요. 없는 도구로 확인할 코드는 "검증 못 함"으로 보여요.',
    toolsLoading: '검증 도구를 확인하고 있어요…',
    toolAvailable: '사용 가능',
    toolMissing: '설치 필요',
    toolsRefresh: '다시 확인',
    screenTitle: '화면',
    theme: '테마',
    themes: {
      system: ['시스템 설정 따르기', 'Windows·Linux의 화면 모드(밝게·어둡게)를 따라가요.'],
      night: ['밤 · 어두운 화면', '깊은 남색 바탕이에요. 밤에 눈이 편해요.'],
      dawn: ['새벽 · 밝은 화면', '밝은 바탕이에요. 햇빛 아래에서 잘 보여요.'],
    } as Record<string, readonly [string, string]>,
    codeTitle: '코드',
    copyGuard: '검증되지 않은 코드를 복사할 때 묻기',
    copyGuardHelp: '검사를 통과하지 못했거나 검사하지 못한 코드를 복사할 때 한 번 확인해요.',
    aboutTitle: '정보',
    version: (version: string) => `버전 ${version}`,
    catalog: (catalogVersion: string) => `모델 목록 ${catalogVersion}`,
    updateCheck: '업데이트 확인',
    updateChecking: '확인하고 있어요…',
    updateNone: '지금이 최신 버전이에요.',
    updateOff: '이 빌드는 자동 업데이트를 쓰지 않아요. 새 버전은 회사 사이트에서 받아 주세요.',
    updateAvailable: (version: string) => `새 버전 ${withParticle(version, 'subject')} 있어요.`,
    updateInstall: '설치하고 다시 시작',
    updateInstalling: '받아서 설치하고 있어요. 끝나면 KOVARI가 다시 열려요.',
    updatePrivacy: '업데이트 확인은 앱 버전과 운영체제 종류만 회사 서버에 보내요. 질문과 코드는 보내지 않아요.',
    licenses: '오픈소스 라이선스 · 앱의 소프트웨어, 모델, 지식베이스 출처',
    unsavedShown: '설정은 바뀌지 않았어요.',
    unsavedClose: '닫기',
  },
});

// Korean particles after a name: 이/가, 을/를, 은/는, 이라서/라서, 으로/로, 과/와, chosen by how the name is read.

export type Particle = 'subject' | 'object' | 'topic' | 'reason' | 'direction' | 'with';
export type Final = 'none' | 'consonant' | 'rieul';

const forms: Record<Particle, [consonant: string, vowel: string]> = {
  subject: ['이', '가'],
  object: ['을', '를'],
  topic: ['은', '는'],
  reason: ['이라서', '라서'],
  direction: ['으로', '로'],
  with: ['과', '와'],
};

// Words read whole although written in capitals or without vowels, and units read by their names.
const known: Record<string, Final> = {
  ram: 'consonant', // 램
  rom: 'consonant',
  kb: 'none', // 킬로바이트
  mb: 'none',
  gb: 'none',
  tb: 'none',
  pb: 'none',
  gib: 'none',
  mib: 'none',
  yaml: 'rieul', // 야믈
  json: 'consonant', // 제이슨
  gguf: 'none', // 지지유에프
};

// 영 일 이 삼 사 오 육 칠 팔 구
const digitFinals: Final[] = [
  'consonant',
  'rieul',
  'none',
  'consonant',
  'none',
  'none',
  'consonant',
  'rieul',
  'rieul',
  'none',
];

// 제로 원 투 쓰리 포 파이브 식스 세븐 에잇 나인: one digit after a spelled-out name (S3 에스쓰리, EC2 이씨투, v1 브이원)
// is read in English.
const englishDigitFinals: Final[] = [
  'none',
  'consonant',
  'none',
  'none',
  'none',
  'none',
  'none',
  'consonant',
  'consonant',
  'consonant',
];

const isVowelLetter = (c: string) => 'aeiouy'.includes(c);

// The name of an upper-case letter read alone: 엘, 엠, 엔, 알 end in a consonant.
function letterFinal(upper: string): Final {
  if (upper === 'L' || upper === 'R') return 'rieul';
  if (upper === 'M' || upper === 'N') return 'consonant';
  return 'none';
}

// Endings read otherwise than the rule below says: check 체크 (shellcheck 셸체크), hub 허브 (github 깃허브) with a
// vowel; type 타입, -out 아웃, -ook 북, -oup 그룹, -eep 딥, -eap 힙 with a final consonant although their vowel is long.
const exceptionalEndings: [ending: string, final: Final][] = [
  ['check', 'none'],
  ['hub', 'none'],
  ['type', 'consonant'],
  ['out', 'consonant'],
  ['ook', 'consonant'],
  ['oup', 'consonant'],
  ['eep', 'consonant'],
  ['eap', 'consonant'],
];

// A word ending in a stop (-b, -c, -ck, -k, -p, -t, doubled or not) keeps it as a final consonant after one short
// vowel letter (app 앱, chat 챗, stack 스택, magic 매직, web 웹); after a consonant or a long vowel it is read with 으
// (sync 싱크, lint 린트, task 태스크, loop 루프, root 루트).
function stopFinal(w: string): Final {
  let stem = w.length - 1;
  if (w.endsWith('ck') || (w.length >= 2 && w[w.length - 2] === w[w.length - 1])) stem -= 1;
  const shortVowel =
    stem >= 1 && isVowelLetter(w[stem - 1]) && w[stem - 1] !== 'y' && (stem < 2 || !isVowelLetter(w[stem - 2]));
  return shortVowel ? 'consonant' : 'none';
}

// An English word by how it is said in Korean: -m/-n/-ng (and a silent -b or -e after them) end in a consonant, -l
// and -le in ㄹ, a stop as stopFinal says; other endings (-r, -s, -x, -d, -g, -e, vowels …) are read with a vowel
// (도커, 컴포즈, 로그).
function englishFinal(w: string): Final {
  const exception = exceptionalEndings.find(([ending]) => w.endsWith(ending));
  if (exception) return exception[1];
  const last = w[w.length - 1];
  const before = w.length >= 2 ? w[w.length - 2] : '';
  switch (last) {
    case 'm':
    case 'n':
      return 'consonant';
    case 'l':
      return 'rieul';
    case 'g':
      return before === 'n' ? 'consonant' : 'none';
    case 'b':
      return before === 'm' ? 'consonant' : stopFinal(w); // thumb 섬
    case 'c':
    case 'k':
    case 'p':
    case 't':
      return stopFinal(w);
    case 'e':
      // A silent e: file 파일, line 라인, name 네임; other endings read as a vowel.
      if (before === 'l') return 'rieul';
      if (before === 'm' || before === 'n') return 'consonant';
      return 'none';
    default:
      return 'none';
  }
}

// Whether a run of Latin letters is read letter by letter: capitals (HTML), no vowel letter (gh), one letter (v), or
// lower case ending in a consonant and r, which no English word does (ecr 이씨알, emr 이엠알, as ECR and EMR are
// read). Words read whole (RAM, json) are not.
function spelledOut(run: string): boolean {
  const lowered = run.toLowerCase();
  if (Object.hasOwn(known, lowered)) return false;
  const allUpper = run.length >= 2 && run === run.toUpperCase();
  const anyVowel = [...lowered].some(isVowelLetter);
  const before = lowered[lowered.length - 2] ?? '';
  const consonantR = lowered.endsWith('r') && before !== '' && !isVowelLetter(before) && !'rw'.includes(before);
  return allUpper || !anyVowel || run.length === 1 || consonantR;
}

// The last run of Latin letters: an acronym is read letter by letter, a word as English.
function latinFinal(run: string): Final {
  const lowered = run.toLowerCase();
  if (Object.hasOwn(known, lowered)) return known[lowered];
  if (spelledOut(run)) return letterFinal(run[run.length - 1].toUpperCase());
  return englishFinal(lowered);
}

// The last sound of a word as a Korean reader says it: a Hangul syllable by its final consonant; digits by their
// Korean reading (1 일, 3 삼, 10 십 …), but one digit after an acronym in English (S3 쓰리, EC2 투); acronyms letter by
// letter (HTML 엘, GPU 유, ecr 알) and units by their names (GB 기가바이트); other Latin words by how their English
// ending is said in Korean (helm 헬름, app 앱, sync 싱크, shellcheck 셸체크, docker 도커, kubectl 컨트롤). Closing
// quotes, brackets and punctuation are skipped. Anything else reads as ending without a final consonant.
export function finalSound(word: string): Final {
  const chars = [...word];
  for (let i = chars.length - 1; i >= 0; i--) {
    const c = chars[i];
    const code = c.codePointAt(0)!;
    if (code >= 0xac00 && code <= 0xd7a3) {
      const index = (code - 0xac00) % 28;
      return index === 0 ? 'none' : index === 8 ? 'rieul' : 'consonant';
    }
    if (/[0-9]/.test(c)) {
      // One digit right after a spelled-out name is part of it (S3, EC2).
      let letters = i;
      while (letters > 0 && /[A-Za-z]/.test(chars[letters - 1])) letters--;
      if (letters < i && spelledOut(chars.slice(letters, i).join(''))) return englishDigitFinals[Number(c)];
      return c === '0' ? 'consonant' : digitFinals[Number(c)];
    }
    if (/[A-Za-z]/.test(c)) {
      let start = i;
      while (start > 0 && /[A-Za-z]/.test(chars[start - 1])) start--;
      return latinFinal(chars.slice(start, i + 1).join(''));
    }
  }
  return 'none';
}

// The particle's form that fits the word (without the word).
export function particle(word: string, which: Particle): string {
  const final = finalSound(word);
  const [consonant, vowel] = forms[which];
  if (which === 'direction') return final === 'consonant' ? consonant : vowel;
  return final === 'none' ? vowel : consonant;
}

// The word with the particle joined to it: withParticle('helm', 'subject') is 'helm이'.
export function withParticle(word: string, which: Particle): string {
  return word + particle(word, which);
}

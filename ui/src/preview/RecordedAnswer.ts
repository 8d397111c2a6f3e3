// A recorded answer of the Core to a Terraform question, as the preview replays it: 425 events
// (two versions of the answer cut into 161 and 248 token events, with stages, steps, diff and verdicts).
import type { CoreEvent, DiffLine, VerifyResult } from '../bridge/Types';
import { normalizeCode } from '../text/Format';

const draftCode = `resource "aws_s3_bucket" "logs" {
  bucket = "team-access-logs"

  lifecycle_rule {
    enabled = true
    expiration {
      days = 90
    }
  }
}`;

const fixedCode = `resource "aws_s3_bucket" "logs" {
  bucket = "team-access-logs"
}

resource "aws_s3_bucket_lifecycle_configuration" "logs" {
  bucket = aws_s3_bucket.logs.id

  rule {
    id     = "expire-after-90-days"
    status = "Enabled"

    filter {}

    expiration {
      days = 90
    }
  }
}`;

const draftText = `S3 버킷에 **수명 주기 규칙**을 붙이면 90일이 지난 로그 객체를 자동으로 지울 수 있어요.

\`\`\`hcl
${draftCode}
\`\`\`

- \`days = 90\`은 객체가 만들어진 뒤 90일이 지나면 지운다는 뜻이에요.
- 규칙은 하루에 한 번 적용되니 바로 지워지지 않을 수 있어요.`;

const fixedText = `AWS provider 4 이후에는 버킷 안의 \`lifecycle_rule\` 블록 대신 **별도 리소스** \`aws_s3_bucket_lifecycle_configuration\`을 써요.

\`\`\`hcl
${fixedCode}
\`\`\`

### 이렇게 동작해요
1. \`filter {}\`는 버킷의 모든 객체에 규칙을 적용해요.
2. \`expiration.days = 90\`은 만든 날부터 90일이 지난 객체를 지워요.
3. 규칙은 하루에 한 번 돌기 때문에 지우는 데 최대 하루가 더 걸릴 수 있어요.

| 항목 | 값 |
|---|---|
| 보관 기간 | 90일 |
| 대상 | 버킷 전체 |

자세한 내용은 <https://registry.terraform.io/providers/hashicorp/aws/latest/docs/resources/s3_bucket_lifecycle_configuration>에서 확인해 주세요.`;

// Cuts a text into exactly `count` pieces of nearly equal length (in code points).
export function cutTokens(text: string, count: number): string[] {
  const chars = Array.from(text);
  const pieces: string[] = [];
  for (let i = 0; i < count; i++) {
    const from = Math.floor((i * chars.length) / count);
    const to = Math.floor(((i + 1) * chars.length) / count);
    pieces.push(chars.slice(from, to).join(''));
  }
  return pieces;
}

const diff: DiffLine[] = [
  { kind: 'same', text: 'resource "aws_s3_bucket" "logs" {' },
  { kind: 'same', text: '  bucket = "team-access-logs"' },
  { kind: 'removed', text: '' },
  { kind: 'removed', text: '  lifecycle_rule {' },
  { kind: 'removed', text: '    enabled = true' },
  { kind: 'added', text: '}' },
  { kind: 'added', text: '' },
  { kind: 'added', text: 'resource "aws_s3_bucket_lifecycle_configuration" "logs" {' },
  { kind: 'added', text: '  bucket = aws_s3_bucket.logs.id' },
  { kind: 'added', text: '' },
  { kind: 'added', text: '  rule {' },
  { kind: 'added', text: '    id     = "expire-after-90-days"' },
  { kind: 'added', text: '    status = "Enabled"' },
  { kind: 'added', text: '' },
  { kind: 'added', text: '    filter {}' },
  { kind: 'added', text: '' },
  { kind: 'same', text: '    expiration {' },
  { kind: 'same', text: '      days = 90' },
  { kind: 'gap', text: '…' },
];

const verdict: VerifyResult = {
  level: 'fixedAndPassed',
  label: 'terraform 통과 · 1회 고침',
  receipt: '1회 고쳐서 terraform 통과',
  needsCopyConfirmation: false,
  tool: 'terraform',
  fixes: 1,
};

function build(): CoreEvent[] {
  const id = '';
  const stage = (s: string, text: string): CoreEvent => ({ ev: 'stage', id, stage: s, text });
  return [
    stage('load', '모델을 준비하고 있어요.'),
    stage('search', '지식베이스에서 출처를 찾고 있어요.'),
    {
      ev: 'sources',
      id,
      sources: [
        {
          title: 'Resource: aws_s3_bucket_lifecycle_configuration',
          detail: 'terraform-provider-aws · docs/r/s3_bucket_lifecycle_configuration',
        },
        { title: 'Resource: aws_s3_bucket', detail: 'terraform-provider-aws · docs/r/s3_bucket' },
        { title: 'Managing your storage lifecycle', detail: 'Amazon S3 사용 설명서 · object-lifecycle-mgmt' },
        { title: 'Lifecycle configuration elements', detail: 'Amazon S3 사용 설명서 · intro-lifecycle-rules' },
        { title: 'Upgrade Guide: Version 4', detail: 'terraform-provider-aws · guides/version-4-upgrade' },
        { title: 'aws s3api put-bucket-lifecycle-configuration', detail: 'AWS CLI 명령 참조' },
      ],
    },
    {
      ev: 'step',
      id,
      step: {
        id: 1,
        title: '출처 6건을 찾았어요',
        kind: 'info',
        detail: 'aws_s3_bucket_lifecycle_configuration\naws_s3_bucket',
      },
    },
    stage('write', '답을 쓰고 있어요.'),
    ...cutTokens(draftText, 161).map((text): CoreEvent => ({ ev: 'token', id, text })),
    { ev: 'step', id, step: { id: 2, title: '첫 답을 썼어요 · 코드 블록 1개', kind: 'info' } },
    stage('verify', '코드를 검사하고 있어요.'),
    {
      ev: 'step',
      id,
      step: {
        id: 3,
        title: 'terraform validate 실패 · 오류 1개',
        kind: 'failed',
        detail:
          'Error: Unsupported block type\n  on main.tf line 4, in resource "aws_s3_bucket" "logs":\n   4:   lifecycle_rule {\nBlocks of type "lifecycle_rule" are not expected here.\nTerraform 1.17.1 · 2.1초',
      },
    },
    stage('write', '오류를 고쳐서 다시 쓰고 있어요.'),
    { ev: 'revise', id },
    ...cutTokens(fixedText, 248).map((text): CoreEvent => ({ ev: 'token', id, text })),
    { ev: 'step', id, step: { id: 4, title: '한 번 고쳤어요 · 더한 줄 11 · 뺀 줄 3', kind: 'info', diff } },
    stage('verify', '고친 코드를 다시 검사하고 있어요.'),
    {
      ev: 'step',
      id,
      step: { id: 5, title: 'terraform validate 통과', kind: 'passed', detail: 'Terraform 1.17.1 · 1.8초' },
    },
    { ev: 'checks', id, checks: [{ code: normalizeCode(fixedCode), result: verdict }] },
    { ev: 'verified', id, result: verdict },
    { ev: 'done', id, seconds: 22.2 },
  ];
}

export const recordedAnswer: readonly CoreEvent[] = Object.freeze(build());

const failedVerdict: VerifyResult = {
  level: 'failed',
  label: 'terraform 실패 · 오류 1개',
  receipt: 'terraform 실패',
  needsCopyConfirmation: true,
  tool: 'terraform',
  errors: 1,
  message:
    'Error: Invalid block definition\n  on main.tf line 12:\n  12:     filter {}\nA block definition must have block content delimited by "{" and "}".',
};

// The same answer whose repair still fails its check: the preview's "answer=failed" variant.
export const recordedFailedAnswer: readonly CoreEvent[] = Object.freeze(
  recordedAnswer.map((e): CoreEvent => {
    if (e.ev === 'step' && e.step.id === 5)
      return {
        ...e,
        step: { ...e.step, title: 'terraform validate 실패 · 오류 1개', kind: 'failed', detail: failedVerdict.message },
      };
    if (e.ev === 'checks') return { ...e, checks: e.checks.map((c) => ({ ...c, result: failedVerdict })) };
    if (e.ev === 'verified') return { ...e, result: failedVerdict };
    return e;
  }),
);
export const recordedFixedText = fixedText;

// Delay after which each event of the replay is sent, in milliseconds from the question.
export function replayDelays(events: readonly CoreEvent[]): number[] {
  let delay = 300;
  return events.map((e) => {
    delay += e.ev === 'token' ? 18 : e.ev === 'stage' ? 600 : 120;
    return delay;
  });
}

// The answer text of the streaming benchmark.

// About 2 KB of a model-style answer: prose, a list, a table and a code block.
export const unit = `## S3 수명 주기 규칙

로그 버킷의 객체를 **90일 뒤** 지우려면 \`aws_s3_bucket_lifecycle_configuration\`을 씁니다.
버킷 버전 관리를 켠 경우에는 이전 버전도 함께 지워야 합니다.

1. 버킷을 만듭니다.
2. 수명 주기 규칙을 붙입니다.
   - \`expiration\`으로 현재 버전을 지웁니다.
   - \`noncurrent_version_expiration\`으로 이전 버전을 지웁니다.
3. \`terraform plan\`으로 확인합니다.

| 설정 | 값 | 뜻 |
|---|---|---|
| days | 90 | 만든 뒤 지나는 날 |
| prefix | logs/ | 규칙을 적용할 경로 |

\`\`\`hcl
resource "aws_s3_bucket" "logs" {
  bucket = "example-logs"
}

resource "aws_s3_bucket_lifecycle_configuration" "logs" {
  bucket = aws_s3_bucket.logs.id

  rule {
    id     = "expire-logs"
    status = "Enabled"

    filter {
      prefix = "logs/"
    }

    expiration {
      days = 90 # 90일 뒤 지움
    }
  }
}
\`\`\`

> 참고: 규칙은 하루에 한 번 적용되므로 지워지기까지 하루쯤 더 걸릴 수 있습니다.

자세한 내용은 [공식 문서](https://registry.terraform.io/providers/hashicorp/aws/latest/docs)를 보세요.

`;

export function answerOfSize(bytes) {
  let text = '';
  while (new TextEncoder().encode(text).length < bytes) text += unit;
  return text;
}

// An answer that ends in an unfinished list of about the given size, and what the tokens add to it:
// more text in the last item, now and then a new item or a nested one.
export function listOfSize(bytes) {
  let text = '설정할 항목은 다음과 같습니다.\n\n';
  for (let i = 1; new TextEncoder().encode(text).length < bytes; i++) {
    text += `- 항목 ${i}: \`aws_s3_bucket\`의 **버전 관리**를 확인합니다\n`;
    if (i % 5 === 0) text += `  - 속 항목 ${i}: 규칙을 붙입니다\n`;
  }
  return `${text}- 마지막 항목:`;
}

export const listTail =
  ' 수명 주기 규칙의 `expiration` 값을 90일로 둡니다\n- 다음 항목:' + ' 이전 버전도 함께 지웁니다\n  - 속 항목:';

/*
 * Holds the demonstration answer that play() cuts at spaces into tokens; its two resource types
 * are the ones PreviewAnswerEngine::sources() names, so changing them in one place means changing
 * them in the other.
 */
#include "KovariKit/PreviewAnswerEngine.hpp"

namespace kovari {

const std::string_view PreviewAnswerEngine::text =
    "미리보기 답이에요. 아직 모델을 연결하지 않아서, 화면을 확인하려고 정해 둔 답을 보여 드려요.\n"
    "\n"
    "S3 버킷을 만드는 Terraform 예시예요.\n"
    "\n"
    "```hcl\n"
    "resource \"aws_s3_bucket\" \"logs\" {\n"
    "  bucket = \"kovari-preview-logs\"\n"
    "}\n"
    "\n"
    "# 공개 접근을 모두 막아요\n"
    "resource \"aws_s3_bucket_public_access_block\" \"logs\" {\n"
    "  bucket                  = aws_s3_bucket.logs.id\n"
    "  block_public_acls       = true\n"
    "  block_public_policy     = true\n"
    "  ignore_public_acls      = true\n"
    "  restrict_public_buckets = true\n"
    "}\n"
    "```\n"
    "\n"
    "적용하기 전에 `terraform plan`으로 확인해 주세요.";

}  // namespace kovari

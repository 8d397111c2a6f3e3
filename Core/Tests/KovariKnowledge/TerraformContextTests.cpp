/*
 * Builds Terraform contexts from a sample knowledge base and checks the assembled text, the list
 * of sources and the budget. A question and an optional plan of resource names go in; the rule
 * text comes first, followed by the schema, example and AWS documentation sections that apply. Two
 * further tests use a knowledge base with vectors and a counting embedder, to see when the
 * question is embedded and when a weak match is dropped.
 */
#include <gtest/gtest.h>

#include "KovariKit/Cancel.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"
#include "Support/KnowledgeFakeEmbedder.hpp"
#include "Support/KnowledgeFixture.hpp"

using kovari::InfraDomain;
using kovari::InfraReferences;
using kovari::KnowledgeBase;
using kovari::Source;
using kovari::testing::FakeEmbedder;
using kovari::testing::KnowledgeFixture;

namespace {

const std::string& rule() {
    return InfraReferences::rule(InfraDomain::terraform);
}

class TerraformContextTest : public ::testing::Test {
protected:
    InfraReferences::Context context(const std::string& q, const std::optional<std::string>& plan,
                                     std::int64_t budget = InfraReferences::defaultBudget) {
        // A new InfraReferences for each call, without an embedder, so nothing kept from one
        // question can affect the next; only the knowledge base is shared.
        InfraReferences refs(kb);
        return refs.context(q, InfraDomain::terraform, plan, budget);
    }
    // Has to stay above kb: members are initialized in this order, and kb opens the path of this
    // folder.
    kovari::testing::KnowledgeFolder folder = KnowledgeFixture::sample().build();
    std::shared_ptr<KnowledgeBase> kb = std::make_shared<KnowledgeBase>(folder.str());
};

TEST_F(TerraformContextTest, LinkedBucket) {
    // The plan is passed as the text of a JSON array of resource names.
    const auto result = context("s3 버킷 만들기", std::string(R"(["aws_s3_bucket"])"));
    // The whole text is compared, so the order of the sections, their headings and the blank lines
    // between them are all fixed here.
    EXPECT_EQ(result.text, rule() + R"(

[스키마]

resource aws_s3_bucket
  bucket (string, optional)
  force_destroy (bool, optional)
  tags (map, optional)

[문서 예시]

aws_s3_bucket Example Usage
resource "aws_s3_bucket" "example" {
  bucket = "my-tf-test-bucket"
}

[같은 대상을 다루는 AWS CLI 명령] aws s3api create-bucket

5.0.0 changelog
BREAKING CHANGES: resource/aws_s3_bucket: acl is read-only.

사내 S3 모듈 규칙
버킷에는 항상 tags 를 붙이고 versioning 을 켭니다.

[AWS 문서]

S3 버킷 만들기
S3 버킷을 만들려면 고유한 이름이 필요합니다.)");
    // One source for each titled piece, in the order of the text: its title line first, then the
    // label of its section. The command line, the changelog and the in-house rule all count as
    // examples.
    const std::vector<Source> sources = {
        {"resource aws_s3_bucket", "스키마"},
        {"aws_s3_bucket Example Usage", "문서 예시"},
        {"[같은 대상을 다루는 AWS CLI 명령] aws s3api create-bucket", "문서 예시"},
        {"5.0.0 changelog", "문서 예시"},
        {"사내 S3 모듈 규칙", "문서 예시"},
        {"S3 버킷 만들기", "AWS 문서"},
    };
    EXPECT_EQ(result.sources, sources);
    // The budget is measured with pyCount, not with the byte size of the string, which matters for
    // Korean text.
    EXPECT_LE(kovari::pyCount(result.text), InfraReferences::defaultBudget);
}

// A name planned twice gives one schema and one allowed-values text; its related command is
// collected twice.
TEST_F(TerraformContextTest, AllowedValuesAndRepeatedPlanNames) {
    const auto result = context("버킷 ACL 을 private 로",
                                std::string(R"(["aws_s3_bucket_acl", "aws_s3_bucket_acl"])"));
    EXPECT_EQ(result.text, rule() + R"(

[스키마]

resource aws_s3_bucket_acl
  bucket (string, required)
  acl (string, optional)

[aws_s3_bucket_acl 허용 값 (AWS API 기준)]
acl: private|public-read

[문서 예시]

[같은 대상을 다루는 AWS CLI 명령] aws s3api put-bucket-acl, aws s3api put-bucket-acl

aws_s3_bucket changes
The acl argument moved to aws_s3_bucket_acl.

5.0.0 changelog
BREAKING CHANGES: resource/aws_s3_bucket: acl is read-only.

[AWS 문서]

S3 버킷 만들기
S3 버킷을 만들려면 고유한 이름이 필요합니다.)");
    ASSERT_EQ(result.sources.size(), 6u);
    // The allowed values are a source of their own, directly behind the schema and under the same
    // label.
    EXPECT_EQ(result.sources[1], (Source{"[aws_s3_bucket_acl 허용 값 (AWS API 기준)]", "스키마"}));
}

TEST_F(TerraformContextTest, LanguageQuestionHasNoSchemasOrGuides) {
    const auto result = context("moved 블록으로 이름만 바꾸기", std::nullopt);
    // The rule stands alone, with no empty section headings after it.
    EXPECT_EQ(result.text, rule());
    EXPECT_TRUE(result.sources.empty());
}

TEST_F(TerraformContextTest, EksQuestions) {
    struct Case {
        std::string q;
        std::vector<Source> sources;
    };
    // No plan is given, so the cluster schema is found from the question. Naming the module in the
    // second question adds its inputs between the schema and the EKS guide and leaves the other
    // sources as they were.
    const Case cases[] = {
        {"EKS 클러스터 만들기",
         {{"resource aws_eks_cluster", "스키마"},
          {"Karpenter on EKS", "EKS 문서"},
          {"S3 버킷 만들기", "AWS 문서"}}},
        {"terraform-aws-modules/eks/aws 모듈로 EKS 만들기",
         {{"resource aws_eks_cluster", "스키마"},
          {"terraform-aws-modules/eks/aws inputs", "모듈 입력"},
          {"Karpenter on EKS", "EKS 문서"},
          {"S3 버킷 만들기", "AWS 문서"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(context(c.q, std::nullopt).sources, c.sources) << c.q;
}

TEST_F(TerraformContextTest, SmallBudgets) {
    const auto none = context("s3 버킷 만들기", std::string(R"(["aws_s3_bucket"])"), 0);
    // With no budget even the rule is left out: the result equals a default Context, with neither
    // text nor sources.
    EXPECT_EQ(none, InfraReferences::Context{});
    // These sizes end the context at different points. Only the upper limit is checked, not which
    // pieces are dropped.
    for (std::int64_t budget : {50, 200, 400, 700}) {
        const auto result = context("s3 버킷 만들기", std::string(R"(["aws_s3_bucket"])"), budget);
        EXPECT_LE(kovari::pyCount(result.text), budget);
    }
}

TEST_F(TerraformContextTest, QuestionIsEmbeddedOnce) {
    auto fixture = KnowledgeFixture::sample();
    fixture.vectors = kovari::testing::FixtureVectors::of(2);
    const auto withVectors = fixture.build();
    FakeEmbedder embedder({}, {0.5f, 0.5f});
    InfraReferences refs(std::make_shared<KnowledgeBase>(withVectors.str()), embedder.function());
    // An EKS question draws on both the EKS guide and the AWS documents, yet the two must share
    // one query vector.
    refs.context("EKS 클러스터 만들기", InfraDomain::terraform, std::nullopt, 9000);
    EXPECT_EQ(embedder.calls(), 1);
}

TEST_F(TerraformContextTest, AwsDocsNeedTheirSimilarity) {
    auto fixture = KnowledgeFixture::sample();
    fixture.vectors = kovari::testing::FixtureVectors::of(2);  // similarity 0 everywhere
    const auto withVectors = fixture.build();
    auto dense = std::make_shared<KnowledgeBase>(withVectors.str());
    FakeEmbedder embedder({}, {0.5f, 0.5f});
    InfraReferences refs(dense, embedder.function());
    InfraReferences::Budget low(9000);
    // With vectors present, the zero similarity rules out the bucket page although its title
    // equals the question. The heading must wait for a first hit, or an empty section would
    // remain.
    refs.awsDocs(low, "s3 버킷 만들기", 2, 1.0, 0.5, {});
    EXPECT_TRUE(low.parts().empty());  // not even the header

    // The same question and limits without vectors or an embedder: there is no similarity to test,
    // so the page found by its words is kept.
    InfraReferences plain(kb);
    InfraReferences::Budget b(9000);
    plain.awsDocs(b, "s3 버킷 만들기", 2, 1.0, 0.5, {});
    EXPECT_EQ(b.parts().front(), "[AWS 문서]");
    EXPECT_EQ(b.sources(), (std::vector<Source>{{"S3 버킷 만들기", "AWS 문서"}}));

    InfraReferences::Budget eks(9000);
    // A separate embedder, so its count starts at zero and covers only the eksExtra call.
    FakeEmbedder counting({}, {0.5f, 0.5f});
    InfraReferences counted(dense, counting.function());
    counted.eksExtra(eks, "s3 버킷 만들기", {"eks_guide"}, 2, 0.97, {});
    EXPECT_TRUE(eks.parts().empty());
    EXPECT_EQ(counting.calls(), 0);  // no EKS question: nothing searched or embedded
}

}  // namespace

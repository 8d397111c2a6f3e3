/*
 * Builds a small sample knowledge base in a folder and checks, domain by domain, which text and
 * which source list InfraReferences makes of it. A question and an optional plan, a JSON array of
 * names passed as text, select the sections and the chunks in them. Many expected texts are exact:
 * the domain's rule, then the headings with their chunks, so a change to the sample data or the
 * section order shows up here. The last two tests open their own base with vectors and a fake
 * embedder, to count statements and embeddings and to cancel halfway.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "KovariKit/Cancel.hpp"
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

// Gives each test a fresh sample base. No embedder is passed to InfraReferences here, so these
// results do not depend on question vectors.
class DomainContextTest : public ::testing::Test {
protected:
    InfraReferences::Context context(InfraDomain domain, const std::string& q,
                                     const std::optional<std::string>& plan = std::nullopt) {
        InfraReferences refs(kb);
        return refs.context(q, domain, plan, InfraReferences::defaultBudget);
    }
    std::string withRule(InfraDomain domain, const std::string& rest) {
        // The rule text comes from the code under test, so rewording a rule does not break the
        // expected texts; only what follows it is fixed here.
        return InfraReferences::rule(domain) + rest;
    }
    // The folder must be declared before the base: members are built in this order and destroyed
    // in reverse, so the base is opened after its files exist and closed before the folder object
    // goes.
    kovari::testing::KnowledgeFolder folder = KnowledgeFixture::sample().build();
    std::shared_ptr<KnowledgeBase> kb = std::make_shared<KnowledgeBase>(folder.str());
};

TEST_F(DomainContextTest, KubernetesKindSchemasFromThePlan) {
    const auto result =
        context(InfraDomain::k8s, "Deployment replicas 3개로 만들기", R"(["Deployment"])");
    EXPECT_EQ(result.text, withRule(InfraDomain::k8s, R"(

[스키마]

apiVersion (string)
kind (string)
metadata (ObjectMeta)
spec (DeploymentSpec)

replicas (integer)
selector (LabelSelector, required)
template (PodTemplateSpec, required)

[문서]

Deployments
A Deployment provides declarative updates for Pods and ReplicaSets.)"));
    // A source pairs the first line of a chunk with the heading it stands under, in the order of
    // the text.
    const std::vector<Source> sources = {{"apiVersion (string)", "스키마"},
                                         {"replicas (integer)", "스키마"},
                                         {"Deployments", "문서"}};
    EXPECT_EQ(result.sources, sources);
}

TEST_F(DomainContextTest, KubernetesCustomResourcesAndEksctl) {
    // No plan is given, so the names in the question alone have to lead to the NodePool and eksctl
    // schemas.
    const auto result = context(InfraDomain::k8s, "karpenter NodePool 과 eksctl ClusterConfig");
    const std::vector<Source> sources = {
        {"spec.template.spec.requirements (array)", "스키마"},
        {"apiVersion: eksctl.io/v1alpha5", "스키마"},
        {"name (string, required)", "스키마"},
        {"name (string)", "스키마"},  // ManagedNodeGroup; Addon's equal title is not repeated
        {"authenticationMode (string)", "스키마"},
        {"EKS cluster autoscaling", "문서"},
    };
    EXPECT_EQ(result.sources, sources);
    EXPECT_NE(result.text.find("version (string)"), std::string::npos);  // Addon's text stays
}

TEST_F(DomainContextTest, AwsCli) {
    const auto result = context(InfraDomain::awscli, "s3 에 파일 업로드", R"(["aws s3 cp"])");
    EXPECT_EQ(result.text, withRule(InfraDomain::awscli, R"(

[명령]

aws s3 cp <LocalPath> <S3Uri> [--recursive] [--acl <value>] [--dryrun]

[예제]

(aws s3 cp)
aws s3 cp test.txt s3://amzn-s3-demo-bucket/test2.txt

[AWS 문서]

S3 버킷 만들기
S3 버킷을 만들려면 고유한 이름이 필요합니다.)"));
    EXPECT_EQ(result.sources.size(), 3u);
    // Without a matching chunk the command and example headings stay, with nothing under them,
    // while the AWS documentation heading is left out altogether.
    EXPECT_EQ(context(InfraDomain::awscli, "ec2 인스턴스 목록").text,
              withRule(InfraDomain::awscli, "\n\n[명령]\n\n[예제]"));
}

TEST_F(DomainContextTest, CicdWorkflowWithActionsAndHints) {
    // This question gets no Dockerfile section, although the bare greeting in the next test does:
    // the set of headings depends on what is asked, not on which chunks are found.
    const auto result =
        context(InfraDomain::cicd, "GitHub Actions 워크플로에서 matrix 로 테스트하고 ECR 푸시",
                R"(["actions/checkout"])");
    EXPECT_EQ(result.text, withRule(InfraDomain::cicd, R"(

[문법]

permissions:
  contents: read

strategy:
  matrix:
    node: [18, 20]

[액션]

uses: actions/checkout@v4
with:
  fetch-depth: 0

actions/checkout README
Checkout a Git repository at a particular version.

[예제·문서]

Caching dependencies
Use actions/cache to speed up workflows.)"));
    const std::vector<Source> sources = {
        {"permissions:", "문법"},
        {"strategy:", "문법"},
        {"uses: actions/checkout@v4", "액션"},
        {"actions/checkout README", "액션"},
        {"Caching dependencies", "예제·문서"},
    };
    EXPECT_EQ(result.sources, sources);
}

TEST_F(DomainContextTest, CicdSectionsFollowTheGates) {
    struct Case {
        std::string q;
        std::optional<std::string> plan;
        std::string sections;
    };
    // The greeting gives the default four headings, all empty. Naming compose replaces them with
    // the Compose syntax and the commands. The last two questions say nothing useful, so the plan
    // alone decides: a docker command opens the command section, and "healthcheck" finds the
    // HEALTHCHECK reference in spite of its case.
    const Case cases[] = {
        {"안녕", std::nullopt, "\n\n[문법]\n\n[액션]\n\n[Dockerfile]\n\n[예제·문서]"},
        {"compose 로 서비스 띄우기", std::nullopt, "\n\n[Compose 문법]\n\n[명령]\n\n[예제·문서]"},
        {"이거 해줘", R"(["docker buildx build --push"])",
         "\n\n[명령]\n\ndocker buildx build [OPTIONS] PATH | URL | -\n\n[예제·문서]"},
        {"이거 해줘", R"(["healthcheck"])",
         "\n\n[문법]\n\n[액션]\n\n[Dockerfile]\n\nDockerfile 레퍼런스 — HEALTHCHECK\nHEALTHCHECK "
         "[OPTIONS] CMD "
         "command\n\n[예제·문서]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(context(InfraDomain::cicd, c.q, c.plan).text,
                  withRule(InfraDomain::cicd, c.sections))
            << c.q;
    }
}

// A chunk reached by a fixed lookup and again by the question's search (under another key) was
// offered twice and filled the context with the same text.
TEST_F(DomainContextTest, CicdOffersEachChunkOnce) {
    struct Case {
        std::string q;
        std::optional<std::string> plan;
        std::string chunkText;
    };
    const Case cases[] = {
        {"GitHub Actions 워크플로 permissions 권한", std::nullopt,
         "permissions:\n  contents: read"},
        {"Dockerfile HEALTHCHECK 추가", R"(["healthcheck"])", "HEALTHCHECK [OPTIONS] CMD command"},
    };
    for (const auto& c : cases) {
        const std::string text = context(InfraDomain::cicd, c.q, c.plan).text;
        const std::size_t first = text.find(c.chunkText);
        // The chunk has to be there once before a second copy can be ruled out. Without this stop,
        // npos + 1 would wrap to 0 and a missing chunk would pass as not repeated.
        ASSERT_NE(first, std::string::npos) << c.q;
        EXPECT_EQ(text.find(c.chunkText, first + 1), std::string::npos) << c.q << "\n" << text;
    }
}

// Runs the given work and returns how many SQL statements it sent to the full-text table. The
// match is on the literal lower-case text, so a query spelled in another way would not be counted.
int fullTextQueries(kovari::SQLiteDB& db, const std::function<void()>& run) {
    // Atomic, so the count stays right even if statements are reported from several threads.
    std::atomic<int> count{0};
    db.observe([&](const std::string& sql) {
        if (sql.find("from fts_text") != std::string::npos) ++count;
    });
    run();
    // The observer refers to the local counter, so it has to be removed before this function
    // returns.
    db.observe(nullptr);
    return count;
}

// Every gate open: the up to 11 searches share one full-text statement per query text, and
// only the question and the fixed matrix query are embedded.
TEST(CicdBoundsTest, SearchesAndEmbeddings) {
    auto fixture = KnowledgeFixture::sample();
    fixture.vectors = kovari::testing::FixtureVectors::of(2);
    const auto folder = fixture.build();
    auto kb = std::make_shared<KnowledgeBase>(folder.str());
    FakeEmbedder embedder({}, {0.5f, 0.5f});
    // The question names a matrix, gh pr, a Dockerfile, compose, docker run and aws oidc together,
    // so that a single call meets all of these topics.
    const std::string q =
        "GitHub Actions matrix 워크플로로 gh pr 만들고 Dockerfile 빌드, compose, docker run, aws "
        "oidc";
    InfraReferences refs(kb, embedder.function());
    const int searches = fullTextQueries(kb->db(), [&] {
        refs.context(q, InfraDomain::cicd,
                     std::string(R"(["actions/checkout", "docker/build-push-action"])"), 9000);
    });
    // The counts are exact, not upper bounds: a search that ran a statement of its own would make
    // this 3.
    EXPECT_EQ(searches, 2);
    EXPECT_EQ(embedder.calls(), 2);
}

TEST(CicdBoundsTest, CancellationDuringTheSearchesReturnsNothing) {
    auto fixture = KnowledgeFixture::sample();
    fixture.vectors = kovari::testing::FixtureVectors::of(2);
    const auto folder = fixture.build();
    auto kb = std::make_shared<KnowledgeBase>(folder.str());
    // The question embeds fine; the fixed matrix query is cancelled.
    FakeEmbedder embedder({}, {0.5f, 0.5f});
    std::stop_source stop;
    auto inner = embedder.function();
    // Stop is requested from inside the embedding call, so the cancellation falls in the middle of
    // the work, after context has started. The prefix must match the fixed query's wording; if
    // that changes, stop is never requested and the test fails. The lambda holds stop and inner by
    // reference, so both are declared before refs.
    InfraReferences refs(kb, [&](const std::string& text, std::stop_token token) {
        if (text.starts_with("strategy matrix")) stop.request_stop();
        return inner(text, token);
    });
    // Cancellation surfaces as an exception, so the caller gets no half-filled context that could
    // be taken for a complete one.
    EXPECT_THROW(refs.context("GitHub Actions matrix 빌드", InfraDomain::cicd, std::nullopt, 9000,
                              stop.get_token()),
                 kovari::Cancelled);
}

}  // namespace

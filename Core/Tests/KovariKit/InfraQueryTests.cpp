// Prompt constants, domain routing and the search-plan reader.
#include <gtest/gtest.h>

#include "KovariKit/InfraQuery.hpp"
#include "KovariKit/Prompts.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {
namespace {

using Texts = std::vector<std::string>;

// The sizes count UTF-8 bytes, not characters, and a Hangul syllable takes three. Even one space
// added to a prompt fails here, so an intended change of wording needs new numbers.
TEST(Prompts, ConstantTextsByteForByte) {
    EXPECT_EQ(Prompts::system.size(), 1823u);
    const Texts lines = splitOn(Prompts::system, "\n");
    ASSERT_EQ(lines.size(), 12u);
    for (const std::size_t indented : {5u, 8u, 10u}) {
        // Exactly three spaces of indent: the first three characters are spaces and the fourth is
        // not.
        EXPECT_TRUE(lines[indented].starts_with("   ") && lines[indented][3] != ' ') << indented;
    }
    for (const auto& line : lines) EXPECT_FALSE(line.ends_with(" "));
    EXPECT_EQ(InfraQuery::domainPrompt.size(), 304u);
    EXPECT_TRUE(InfraQuery::domainPrompt.ends_with("\n질문: "));
    const std::pair<InfraDomain, std::size_t> plans[] = {{InfraDomain::terraform, 233},
                                                         {InfraDomain::k8s, 220},
                                                         {InfraDomain::awscli, 164},
                                                         {InfraDomain::cicd, 305}};
    for (const auto& [domain, bytes] : plans) {
        EXPECT_EQ(InfraQuery::planPrompt(domain).size(), bytes) << domain.text();
        EXPECT_TRUE(InfraQuery::planPrompt(domain).ends_with("\n질문: "));
    }
    EXPECT_EQ(Prompts::specVersion, "pc-prompt-2");
}

TEST(Prompts, UserMessageLayout) {
    // With no reference text the question goes out bare, without either heading.
    EXPECT_EQ(Prompts::user("Q", ""), "Q");
    EXPECT_EQ(Prompts::user("Q", "R"), "[참고 자료]\nR\n\n[질문]\nQ");
}

TEST(InfraDomain, TextsAndLabels) {
    EXPECT_EQ(InfraDomain::from("k8s"), InfraDomain(InfraDomain::k8s));
    // from() is exact about case, whereas InfraQuery::domain() accepts "K8S" in a model's reply.
    EXPECT_EQ(InfraDomain::from("K8s"), std::nullopt);
    EXPECT_EQ(InfraDomain(InfraDomain::k8s).label(), "쿠버네티스");
    EXPECT_EQ(InfraDomain(InfraDomain::cicd).label(), "CI/CD");
    EXPECT_EQ(InfraDomain::all()[2], InfraDomain::awscli);
}

TEST(InfraQuery, GuessDomain) {
    struct Case {
        std::string question;
        std::optional<InfraDomain> domain;
    };
    // An empty optional means that the words do not settle on one domain. "GitHub Actions" gives
    // cicd alone but yields to "terraform plan", while "aws s3 ls" next to "terraform" gives
    // nothing. "AWS CLI" next to "GitHub Actions" gives cicd, so a named CLI does not win against
    // everything.
    const Case cases[] = {
        {"GitHub Actions로 배포 워크플로", InfraDomain::cicd},
        {"GitHub Actions에서 terraform plan 실행", InfraDomain::terraform},
        {"EKS deployment와 service 만들기", InfraDomain::k8s},
        {"aws s3 ls로 terraform 상태 보기", std::nullopt},
        {"Dockerfile 작성법", InfraDomain::cicd},
        {"안녕하세요", std::nullopt},
        {"aws s3 ls 명령어", InfraDomain::awscli},
        {"hcl로 쓰는 법", std::nullopt},  // \b: Hangul right after "hcl" is a word character
        {"service를 만들기", std::nullopt},
        // A named CLI decides; "cli로" alone still means the AWS CLI.
        {"gh CLI로 열린 PR 목록을 JSON으로 보기", InfraDomain::cicd},
        {"GitHub CLI로 릴리스 만들기", InfraDomain::cicd},
        {"docker cli로 이미지 정리", InfraDomain::cicd},
        {"helm CLI로 차트 설치", InfraDomain::k8s},
        {"Terraform CLI로 상태 옮기기", InfraDomain::terraform},
        {"AWS CLI로 s3 버킷 만들기", InfraDomain::awscli},
        {"cli로 버킷 만들기", InfraDomain::awscli},
        {"AWS CLI와 GitHub Actions로 배포 워크플로", InfraDomain::cicd},
        {"gh cli 명령으로 이슈 닫기", InfraDomain::cicd},
        // A Korean particle right after the command.
        {"docker run으로 nginx 띄우기", InfraDomain::cicd},
        {"gh pr로 리뷰 요청", InfraDomain::cicd},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InfraQuery::guessDomain(c.question), c.domain) << c.question;
}

TEST(InfraQuery, DomainFromTheModelsReply) {
    struct Case {
        std::string reply;
        InfraDomain domain;
    };
    // Unlike guessDomain(), this gives a domain for every reply, with terraform when none is
    // recognised. Where a reply names two, the order of mention does not decide: "k8s, terraform"
    // gives terraform, and "awscli or k8s" gives k8s.
    const Case cases[] = {
        {"K8S", InfraDomain::k8s},
        {"cicd", InfraDomain::cicd},
        {"모르겠어요", InfraDomain::terraform},
        {"terraformer", InfraDomain::terraform},
        {"k8s, terraform", InfraDomain::terraform},
        {"awscli or k8s", InfraDomain::k8s},
    };
    for (const auto& c : cases) EXPECT_EQ(InfraQuery::domain(c.reply), c.domain) << c.reply;
}

TEST(InfraQuery, ParsePlan) {
    struct Case {
        std::string reply;
        Texts plan;
    };
    // At most six entries are kept, so "g" is dropped from the seven. Strings are trimmed, but
    // empty and repeated ones stay. Values that are not strings are printed in Python's style,
    // such as True for true and 2.5 for 2.50. A bracket that is not JSON can still give bare names
    // split at commas. Only the first bracket counts: after "[not json]" the later list is not
    // tried. In the last row the cut is "[[1]", which gives no entries.
    const Case cases[] = {
        {R"(["aws_s3_bucket", "aws_iam_role"])", {"aws_s3_bucket", "aws_iam_role"}},
        {R"(답: ["a","b","c","d","e","f","g"])", {"a", "b", "c", "d", "e", "f"}},
        {"[1, true, null]", {"1", "True", "None"}},
        {"[\"  Deployment \\n\"]", {"Deployment"}},
        {"[\"\", \"x\", \"x\"]", {"", "x", "x"}},
        {"이름: [aws_s3_bucket, Deployment]", {"aws_s3_bucket", "Deployment"}},
        {"no brackets", {}},
        {"[]", {}},
        {"[not json] later [\"Ignored\"] Names", {}},
        {"[\naws ec2 run-instances x,\n Service]", {"aws ec2 run-instances x", "Service"}},
        {R"([{"k": "v"}, 2.50])", {"{'k': 'v'}", "2.5"}},
        {R"([[1], "Nested"])", {}},  // the lazy bracket stops at the first "]"
    };
    for (const auto& c : cases) EXPECT_EQ(InfraQuery::parsePlan(c.reply), c.plan) << c.reply;
}

}  // namespace
}  // namespace kovari

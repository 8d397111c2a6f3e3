/*
 * Table-driven checks of the patterns that sort a question by topic, of those that pick names out
 * of commands and workflow text, and of the fixed rule texts and action hints. Everything is
 * reached through static accessors of InfraReferences, so no knowledge base or fixture is needed.
 * A row pairs an input with its expected outcome, and a failing row prints its text so that it can
 * be found in the table.
 */
#include <gtest/gtest.h>

#include "KovariKnowledge/InfraReferences.hpp"

using kovari::InfraReferences;
using kovari::Rx;

namespace {

TEST(ReferenceRulesTest, QuestionGates) {
    struct Case {
        const Rx& gate;
        std::string text;
        bool matches;
    };
    // The rows pin letter case and word edges too: "Module 블록" passes the module gate but
    // "modules" does not, and "Backend 설정" fails the language gate while "백엔드 설정" passes.
    const Case cases[] = {
        {InfraReferences::eksQ(), "EKS 클러스터", true},
        {InfraReferences::eksQ(), "weeks of work", false},
        {InfraReferences::eksQ(), "eksctl create cluster", true},
        {InfraReferences::eksQ(), "노드그룹 추가", true},
        {InfraReferences::tfModuleQ(), "terraform-aws-modules/eks/aws", true},
        {InfraReferences::tfModuleQ(), "Module 블록", true},
        {InfraReferences::tfModuleQ(), "modules", false},
        {InfraReferences::tfLanguage(), "moved 블록", true},
        {InfraReferences::tfLanguage(), "Backend 설정", false},
        {InfraReferences::tfLanguage(), "Terraform State 옮기기", false},
        {InfraReferences::tfLanguage(), "백엔드 설정", true},
        {InfraReferences::tfLanguage(), "변수 선언", true},
        {InfraReferences::ghaQ(), "GitHub Actions 워크플로", true},
        {InfraReferences::ghaQ(), "abcd", true},  // any word ending in "cd"
        {InfraReferences::ghaQ(), "on:   push", true},
        {InfraReferences::ghQ(), "PR 만들기", true},
        {InfraReferences::ghQ(), "prefix", false},
        {InfraReferences::dockerfileQ(), "Dockerfile 멀티스테이지", true},
        {InfraReferences::dockerfileQ(), "from scratch", true},
        {InfraReferences::composeQ(), "docker compose up", true},
        {InfraReferences::composeQ(), "Volume 마운트", true},
        {InfraReferences::dockerCliQ(), "docker compose up", true},
        {InfraReferences::dockerCliQ(), "docker version", false},
        {InfraReferences::dockerCliQ(), "도커 명령 알려줘", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.gate.search(c.text), c.matches) << c.gate.pattern() << " / " << c.text;
    }
}

TEST(ReferenceRulesTest, NamePatterns) {
    struct Case {
        std::string text;
        std::string before;
    };
    // A pipe with blanks around it is cut off together with the blank before it, while "ls|grep"
    // stays whole. A trailing backslash is cut alone, so the blank before it remains. The hyphens
    // inside "put-bucket-acl" do not count as an option.
    const Case cases[] = {
        {"aws s3 cp --recursive", "aws s3 cp"},
        {"aws s3api put-bucket-acl", "aws s3api put-bucket-acl"},
        {"aws s3 ls | grep x", "aws s3 ls"},
        {"aws s3 ls|grep", "aws s3 ls|grep"},
        {"aws s3 ls \\", "aws s3 ls "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InfraReferences::optionSplit().beforeFirstMatch(c.text), c.before) << c.text;
    }
    // Group 1 is the action without its version. Unlike search(), at() accepts a match only at the
    // start of the text, which is why "uses: actions/checkout" and "run docker ps" fail below.
    EXPECT_EQ(InfraReferences::actionRef().at("actions/checkout@v4")->group(1), "actions/checkout");
    EXPECT_FALSE(InfraReferences::actionRef().at("actions/checkout/sub@v4"));
    EXPECT_FALSE(InfraReferences::actionRef().at("uses: actions/checkout"));
    EXPECT_TRUE(InfraReferences::ghOrDocker().at("docker run"));
    // The bare program name is not enough; something has to follow it.
    EXPECT_FALSE(InfraReferences::ghOrDocker().at("docker"));
    EXPECT_FALSE(InfraReferences::ghOrDocker().at("run docker ps"));
}

TEST(ReferenceRulesTest, RulesAndActionHints) {
    for (auto domain : kovari::InfraDomain::all()) {
        const auto& rule = InfraReferences::rule(domain);
        EXPECT_TRUE(rule.starts_with("아래 [")) << rule;
    }
    const auto& hints = InfraReferences::actionHints();
    // The size is pinned, so adding or removing a hint means changing this number too.
    ASSERT_EQ(hints.size(), 14u);
    std::vector<std::string> offered;
    for (const auto& [pattern, action] : hints) {
        if (pattern.search("빌드 아티팩트 올리기")) offered.push_back(action);
    }
    // Both artifact hints match the one question, and the comparison also fixes their order, which
    // is the order of the hint table.
    EXPECT_EQ(offered,
              (std::vector<std::string>{"actions/upload-artifact", "actions/download-artifact"}));
}

}  // namespace

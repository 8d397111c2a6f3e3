// The answer engine per domain: rule and model routing with a knowledge base, the verification
// stage of each domain, and a rewrite identical to its draft. Tools are stand-ins on a PATH of the
// test's own, so the rounds do not depend on what this computer has installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "InfraEngineFixture.hpp"
#include "KovariKit/InfraQuery.hpp"
#include "Support/KnowledgeFixture.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari {
namespace {

using testing::engineWith;
using testing::expectEvents;
using testing::FakeTextModel;
using testing::infoStep;
using testing::KnowledgeFolder;

// PATH points at an empty folder of stand-in tools until destruction.
class ToolPath {
public:
    ToolPath() = default;

    // Adds an executable shell script; returns its path.
    std::string add(const std::string& name, const std::string& body) const {
        const auto path = folder_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    const KnowledgeFolder& folder() const { return folder_; }

private:
    KnowledgeFolder folder_{"kovari-tools"};
    testing::ScopedVariable path_{"PATH", folder_.str()};
};

std::vector<AnswerEvent> drained(AnswerStream& stream) {
    std::vector<AnswerEvent> events;
    while (auto event = stream.next()) {
        events.push_back(*event);
    }
    return events;
}

// The round's own steps after step `lastId`, then codeChecks, [verified] and done, for the report
// that the round should make.
void appendClosing(std::vector<AnswerEvent>& expected, std::int64_t lastId,
                   const InfraVerify::Report& report, std::int64_t fixes) {
    // Without tools every domain's round reports at least what it could not check.
    EXPECT_FALSE(InfraAnswerEngine::steps(report).empty());
    for (auto& entry : InfraAnswerEngine::steps(report)) {
        expected.push_back(AnswerEvent::verifyStep(
            {++lastId, std::move(entry.title), std::move(entry.detail), entry.kind, {}}));
    }
    expected.push_back(AnswerEvent::codeChecks(InfraVerify::blockResults(report, fixes)));
    if (const auto verdict = InfraVerify::result(report, fixes)) {
        expected.push_back(AnswerEvent::verified(*verdict));
    }
    expected.push_back(AnswerEvent::done(0));
}

const AnswerEvent loadStage = AnswerEvent::stage(AnswerStage::load, "모델을 준비하고 있어요");
const AnswerEvent progressStage = AnswerEvent::stage(AnswerStage::load, "불러오는 중");

const std::string terraformDraft = "```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```\n";
const std::string k8sDraft = "```yaml\napiVersion: v1\nkind: Pod\nmetadata:\n  name: web\n```\n";
const std::string awsDraft = "```bash\naws s3 ls\n```\n";
const std::string cicdDraft =
    "```yaml\non: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: "
    "echo hi\n```\n";

TEST(InfraAnswerEngineDomains, RoutingDecidesSourcesAndVerification) {
    const auto kb = testing::KnowledgeFixture::sample().build();
    struct Case {
        std::string name;
        std::string question;
        std::optional<std::string> domainReply;  // none: the rules route the question
        InfraDomain domain;
        std::string draft;
        std::string verifyStage;
    };
    const std::string tfStage = "terraform validate로 검증하고 있어요";
    const std::string k8sStage = "kubeconform으로 검증하고 있어요";
    const std::string awsStage = "AWS CLI로 검증하고 있어요";
    const std::string cicdStage = "actionlint로 검증하고 있어요";  // the tools the code needs
    const std::string vague = "이거 어떻게 해요";
    const Case cases[] = {
        {"rules terraform", "terraform으로 s3 버킷 만들기", std::nullopt, InfraDomain::terraform,
         terraformDraft, tfStage},
        {"rules k8s", "kubernetes deployment 매니페스트", std::nullopt, InfraDomain::k8s, k8sDraft,
         k8sStage},
        {"rules awscli", "aws cli 명령으로 ec2 인스턴스 목록", std::nullopt, InfraDomain::awscli,
         awsDraft, awsStage},
        {"rules cicd", "github actions 워크플로 만들기", std::nullopt, InfraDomain::cicd, cicdDraft,
         cicdStage},
        {"model terraform", vague, "terraform", InfraDomain::terraform, terraformDraft, tfStage},
        {"model k8s", vague, "k8s", InfraDomain::k8s, k8sDraft, k8sStage},
        {"model awscli", vague, "awscli", InfraDomain::awscli, awsDraft, awsStage},
        {"model cicd", vague, "cicd", InfraDomain::cicd, cicdDraft, cicdStage},
        // A reply that names no domain routes to terraform.
        {"model no name", vague, "모르겠어요", InfraDomain::terraform, terraformDraft, tfStage},
        // The routed domain's tools are asked for their code; code of another kind is checked
        // by its own tool.
        {"routed over code", vague, "terraform", InfraDomain::terraform, k8sDraft, k8sStage},
    };
    for (const auto& c : cases) {
        const ToolPath tools;  // no tool at all: every round reports what it could not check
        auto model = std::make_shared<FakeTextModel>();
        if (c.domainReply) {
            model->completions.push_back(*c.domainReply);
        }
        model->completions.push_back(R"(["plan.name"])");
        model->replies.push_back({{c.draft}, std::nullopt, false});
        auto engine = engineWith(model);
        engine->knowledgeFolder = kb.str();
        auto stream = engine->answer(c.question, {});
        const auto got = drained(stream);

        ASSERT_GT(got.size(), 4u) << c.name;
        const auto* sources = got[4].get<AnswerEvent::Step>();
        ASSERT_NE(sources, nullptr) << c.name;
        // The count depends on the fixture's content; its form does not.
        const auto prefix = "출처 찾기 · " + std::string(c.domain.label()) + " · ";
        ASSERT_TRUE(sources->step.title.starts_with(prefix) && sources->step.title.ends_with("건"))
            << c.name << ": " << sources->step.title;

        std::vector<AnswerEvent> expected = {
            loadStage,
            progressStage,
            AnswerEvent::stage(AnswerStage::search, "공식 문서에서 출처를 찾고 있어요"),
            got[3],
            AnswerEvent::verifyStep({1,
                                     sources->step.title,
                                     std::string("찾은 이름: plan.name"),
                                     VerifyStep::Kind::info,
                                     {}}),
            AnswerEvent::stage(AnswerStage::write, "답을 쓰고 있어요"),
            AnswerEvent::token(c.draft),
            infoStep(2, "초안을 썼어요 · 0초"),
            AnswerEvent::stage(AnswerStage::verify, c.verifyStage),
        };
        appendClosing(
            expected, 2,
            InfraVerify::report(c.draft, std::string(c.domain.text()), {}, ToolSetup::current()),
            0);
        expectEvents(got, expected, c.name);
        EXPECT_EQ(got[3].kind(), AnswerEvent::Kind::sources) << c.name;

        const auto planPrompt = std::string(InfraQuery::planPrompt(c.domain)) + c.question;
        const auto prompts =
            c.domainReply
                ? std::vector<std::string>{std::string(InfraQuery::domainPrompt) + c.question,
                                           planPrompt}
                : std::vector<std::string>{planPrompt};
        EXPECT_EQ(model->prompts, prompts) << c.name;
        EXPECT_EQ(model->finishedCalls, 1) << c.name;
    }
}

TEST(InfraAnswerEngineDomains, ARewriteIdenticalToTheDraftShowsNoDraftAgain) {
    // Two commands; the stand-in aws rejects "ec2" always and "s3" from its second call on when
    // the second round is to find more problems.
    const std::string draft = "```bash\naws s3 ls\naws ec2 describe-instances\n```\n";
    struct Case {
        std::string name;
        bool secondWorse;  // the rewrite is dropped for its extra problem
        int secondErrors;
    };
    const Case cases[] = {{"kept", false, 1}, {"dropped", true, 2}};
    for (const auto& c : cases) {
        const ToolPath tools;
        const auto marker = (tools.folder() / "ran").string();
        const std::string s3 = c.secondWorse ? "if [ -e '" + marker +
                                                   "' ]; then echo 'denied s3'; exit 1; fi\n: > '" +
                                                   marker + "'\nexit 0\n"
                                             : "exit 0\n";
        tools.add("aws", "if [ \"$1\" = s3 ]; then\n" + s3 + "fi\necho 'denied ec2'\nexit 1\n");
        auto model = std::make_shared<FakeTextModel>();
        model->replies.push_back({{draft}, std::nullopt, false});
        model->replies.push_back({{draft}, std::nullopt, false});
        auto stream = engineWith(model)->answer("aws cli 명령으로 ec2 인스턴스 목록", {});
        const auto got = drained(stream);

        const auto verify = AnswerEvent::stage(AnswerStage::verify, "AWS CLI로 검증하고 있어요");
        const std::string ec2 = "`aws ec2 describe-instances`\ndenied ec2";
        const auto failed = [](std::int64_t id, int errors, std::string detail) {
            return AnswerEvent::verifyStep({id,
                                            "AWS CLI 실패 · 오류 " + std::to_string(errors) + "개",
                                            std::move(detail),
                                            VerifyStep::Kind::failed,
                                            {}});
        };
        std::vector<AnswerEvent> expected = {
            loadStage,
            progressStage,
            AnswerEvent::stage(AnswerStage::write, "지식베이스 없이 답을 쓰고 있어요"),
            AnswerEvent::token(draft),
            infoStep(1, "초안을 썼어요 · 0초"),
            verify,
            failed(2, 1, ec2),
            AnswerEvent::stage(AnswerStage::write, "오류를 고쳐서 다시 쓰고 있어요"),
            AnswerEvent::revise(),
            AnswerEvent::token(draft),
            infoStep(3, "고쳐서 다시 썼어요 · +0 \u22120줄"),
            verify,
            failed(4, c.secondErrors, c.secondWorse ? "`aws s3 ls`\ndenied s3\n\n" + ec2 : ec2),
            // Kept or dropped, the text shown is the draft's: no final, no drop step.
            AnswerEvent::codeChecks({{"aws s3 ls\naws ec2 describe-instances",
                                      VerifyResult::failed("AWS CLI", ec2, 1)}}),
            AnswerEvent::verified(VerifyResult::failed("AWS CLI", ec2, 1)),
            AnswerEvent::done(0),
        };
        expectEvents(got, expected, c.name);
        ASSERT_EQ(model->userTexts.size(), 2u) << c.name;
        EXPECT_EQ(model->finishedCalls, 1) << c.name;
    }
}

// A rewrite that keeps a block which had passed does not make that block read "고침": only a block
// the rewrite changed and that now passes was fixed. (Once every passing block after a rewrite
// read as fixed.)
TEST(InfraAnswerEngineDomains, OnlyABlockTheRewriteChangedReadsAsFixed) {
    const std::string s3 = "```bash\naws s3 ls\n```\n";
    const std::string draft = s3 + "```bash\naws ec2 describe-instances\n```\n";
    struct Case {
        std::string name, rewrite;
        std::vector<CodeCheck> blocks;
    };
    const std::string ec2 = "`aws ec2 describe-instances`\ndenied ec2";
    const Case cases[] = {
        {"unchanged",
         draft,
         {{"aws s3 ls", VerifyResult::passed("AWS CLI")},
          {"aws ec2 describe-instances", VerifyResult::failed("AWS CLI", ec2, 1)}}},
        {"fixed",
         s3 + "```bash\naws ec2 describe-regions\n```\n",
         {{"aws s3 ls", VerifyResult::passed("AWS CLI")},
          {"aws ec2 describe-regions", VerifyResult::fixedAndPassed("AWS CLI", 1)}}},
    };
    for (const auto& c : cases) {
        const ToolPath tools;
        tools.add("aws",
                  "if [ \"$2\" = describe-instances ]; then echo 'denied ec2'; exit 1; fi\n");
        auto model = std::make_shared<FakeTextModel>();
        model->replies.push_back({{draft}, std::nullopt, false});
        model->replies.push_back({{c.rewrite}, std::nullopt, false});
        auto stream = engineWith(model)->answer("aws cli 명령으로 ec2 인스턴스 목록", {});
        // Each block's label (what the user reads), by code.
        const auto labels = [](const std::vector<CodeCheck>& blocks) {
            std::map<std::string, std::string> out;
            for (const CodeCheck& block : blocks) out[block.code] = block.result.label();
            return out;
        };
        std::optional<std::map<std::string, std::string>> shown;
        for (const auto& event : drained(stream))
            if (const auto* checks = event.get<AnswerEvent::CodeChecks>())
                shown = labels(checks->checks);
        ASSERT_TRUE(shown) << c.name;
        EXPECT_EQ(*shown, labels(c.blocks)) << c.name;
    }
}

}  // namespace
}  // namespace kovari

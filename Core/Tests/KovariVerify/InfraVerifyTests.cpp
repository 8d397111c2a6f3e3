// The report, the verdicts per answer and per block, and the repair instruction.
#include "KovariVerify/InfraVerify.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "FakeTools.hpp"
#include "KovariKit/AnswerText.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari {
namespace {

using InfraVerify::Check;
using InfraVerify::Report;
using testing::FakeTool;
using testing::TempFolder;

Check check(std::string tool, bool ok, std::vector<std::string> codes,
            std::vector<std::string> problems = {}, std::optional<std::string> unavailable = {},
            bool warning = false) {
    return {std::move(tool),        ok,      "msg-" + std::to_string(problems.size()),
            std::move(unavailable), warning, std::move(problems),
            std::move(codes)};
}

TEST(InfraVerify, ReportsMissingAndUncheckedCode) {
    ToolSetup none;
    Report bashOnly = InfraVerify::report("```bash\nls\n```", "terraform", nullptr, none);
    EXPECT_TRUE(bashOnly.checks.empty());
    // The record speaks to the user politely, as every other text the user reads.
    EXPECT_EQ(bashOnly.missing,
              std::vector<std::string>{"Terraform 설정 코드가 든 ```hcl 코드 블록이 없어요."});
    EXPECT_EQ(bashOnly.unchecked,
              (std::vector<InfraVerify::Unchecked>{{"ls", "명령은 실행해 보지 않아요"}}));
    EXPECT_EQ(InfraVerify::result(bashOnly, 0),
              VerifyResult::notVerified("명령은 실행해 보지 않아요"));

    Report nothing = InfraVerify::report("no code", "terraform", nullptr, none);
    EXPECT_EQ(InfraVerify::result(nothing, 0), VerifyResult::notVerified("검사할 코드가 없어요"));
    Report cicd = InfraVerify::report("no code", "cicd", nullptr, none);
    EXPECT_TRUE(cicd.checks.empty() && cicd.missing.empty() && cicd.unchecked.empty());
    EXPECT_EQ(InfraVerify::result(cicd, 0), std::nullopt);

    Report twice =
        InfraVerify::report("```python\nx = 1\n```\n```python\nx = 1\n```", "k8s", nullptr, none);
    EXPECT_EQ(twice.unchecked.size(), 1u);
}

TEST(InfraVerify, ReportsAToolThatIsNotInstalled) {
    ToolSetup none;
    Report report =
        InfraVerify::report("```hcl\nresource \"a\" \"b\" {}\n```", "terraform", nullptr, none);
    ASSERT_EQ(report.checks.size(), 1u);
    EXPECT_TRUE(report.ran().empty());
    EXPECT_TRUE(report.problems().empty());
    EXPECT_EQ(report.gaps(), std::vector<std::string>{"terraform이 설치돼 있지 않아요"});
    EXPECT_EQ(InfraVerify::result(report, 0),
              VerifyResult::notVerified("terraform이 설치돼 있지 않아요"));
    EXPECT_EQ(
        InfraVerify::blockResults(report, 0),
        (std::vector<CodeCheck>{{"resource \"a\" \"b\" {}",
                                 VerifyResult::notVerified("terraform이 설치돼 있지 않아요")}}));
}

TEST(InfraVerify, GivesEveryDomainANotInstalledVerdictWithoutItsTool) {
    struct Case {
        std::string answer, domain, gap;
    };
    const std::vector<Case> cases = {
        {"```yaml\napiVersion: v1\nkind: Pod\n```", "k8s", "kubeconform이 설치돼 있지 않아요"},
        {"```bash\nhelm install x c\n```", "k8s", "helm이 설치돼 있지 않아요"},
        {"```bash\naws s3 ls\n```", "awscli", "AWS CLI가 설치돼 있지 않아요"},
        {"```yaml\non: push\njobs: {}\n```", "cicd", "actionlint가 설치돼 있지 않아요"},
        {"```yaml\nservices: {}\n```", "cicd", "Docker CLI가 설치돼 있지 않아요"},
        {"```dockerfile\nFROM a\n```", "cicd", "hadolint가 설치돼 있지 않아요"},
        {"```bash\ngh pr list\n```", "cicd", "gh CLI가 설치돼 있지 않아요"},
    };
    for (const Case& c : cases) {
        Report report = InfraVerify::report(c.answer, c.domain, nullptr, ToolSetup{});
        EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::notVerified(c.gap)) << c.answer;
        EXPECT_TRUE(report.problems().empty()) << c.answer;
    }
}

TEST(InfraVerify, DecidesTheVerdictOfAnAnswer) {
    Report report;
    report.checks = {check("kubeconform", false, {"a"}, {"p1"}),
                     check("helm", false, {"b"}, {"p2", "p3"})};
    EXPECT_EQ(InfraVerify::result(report, 0),
              VerifyResult::failed("kubeconform · helm", "msg-1\n\nmsg-2", 3));

    report.checks = {check("terraform validate", true, {"a"}, {"w"}, {}, true)};
    EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::warning("terraform validate", "msg-1"));

    report.checks = {check("actionlint", true, {"a"}), check("hadolint", true, {"b"}),
                     check("actionlint", true, {"c"}), check("gh", true, {}, {}, "gh 없음")};
    // What could not run is named beside what passed.
    EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::passed("actionlint · hadolint", "gh"));
    EXPECT_EQ(InfraVerify::result(report, 1),
              VerifyResult::fixedAndPassed("actionlint · hadolint", 1, "gh"));

    report.checks.pop_back();
    EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::passed("actionlint · hadolint"));
}

TEST(InfraVerify, KeepsTheWorstVerdictPerBlock) {
    Report report;
    report.checks = {check("a", true, {"x", "y"}), check("b", false, {"y", "x"}, {"p"}),
                     check("c", false, {"z"}, {}, "없음"), check("d", true, {"z"})};
    report.unchecked = {{"x", "ignored"}, {"w", "이 코드는 검사하지 않아요"}};
    EXPECT_EQ(
        InfraVerify::blockResults(report, 0),
        (std::vector<CodeCheck>{{"x", VerifyResult::failed("b", "msg-1", 1)},
                                {"y", VerifyResult::failed("b", "msg-1", 1)},
                                {"z", VerifyResult::passed("d", "c")},
                                {"w", VerifyResult::notVerified("이 코드는 검사하지 않아요")}}));
}

TEST(InfraVerify, WarnsForAPassingTerraformRunWithWarnings) {
    TempFolder bin;
    ToolSetup setup;
    std::string validate =
        "{\"valid\": true, \"diagnostics\": [{\"severity\": \"warning\", \"summary\": "
        "\"Deprecated\"}]}";
    setup.terraform = testing::writeScript(
        bin.path(), "terraform",
        "[ \"$1\" = init ] && exit 0\nprintf '%s' " + testing::shQuoted(validate));
    Report report =
        InfraVerify::report("```hcl\nresource \"a\" \"b\" {}\n```", "terraform", nullptr, setup);
    ASSERT_EQ(report.checks.size(), 1u);
    EXPECT_TRUE(report.checks[0].warning);
    EXPECT_EQ(report.problems(),
              std::vector<std::string>{
                  "terraform validate 경고(사용 중단된 인수 등, 권장 방식으로 바꿀 것):\nwarning: "
                  "Deprecated"});
    EXPECT_EQ(InfraVerify::result(report, 0),
              VerifyResult::warning("terraform validate", "warning: Deprecated"));
}

// Several reports at once: each has its own work folder and runs its tool once.
TEST(InfraVerify, RunsReportsInParallel) {
    TempFolder bin;
    ToolSetup setup;
    setup.terraform = FakeTool("{\"valid\": true}").write(bin.path(), "terraform");
    std::vector<Report> reports(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < reports.size(); ++i)
        threads.emplace_back([&, i] {
            reports[i] =
                InfraVerify::report("```hcl\nresource \"a\" \"b" + std::to_string(i) + "\" {}\n```",
                                    "terraform", nullptr, setup);
        });
    for (auto& thread : threads) thread.join();
    auto runs = testing::runsOf(bin / "terraform.log");
    EXPECT_EQ(runs.size(), 8u);  // init and validate, once per report
    for (const Report& report : reports)
        EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::passed("terraform validate"));
}

// Guards the block left open at an answer's end (the reply cut at its bound, or a model that
// stopped before the closing fence): it was no block at all, so a cut answer read "검사할 코드가
// 없어요" and one with a closed block too passed whole. Blocks closed before it are checked as
// usual; it is not checked, says why, is no problem to repair, and what passed names it.
TEST(InfraVerify, ABlockLeftOpenIsNotCheckedAndSaysWhy) {
    TempFolder bin;
    ToolSetup setup;
    setup.terraform = FakeTool("{\"valid\": true}").write(bin.path(), "terraform");
    const std::string closed = "```hcl\nvariable \"a\" {}\n```\n";
    const std::string open = "```hcl\nvariable \"b\" {\n  type = str";
    const std::string cutReason = "답이 너무 길어서 끊긴 코드라 검사하지 않았어요";
    const std::string unclosedReason = "코드 블록이 닫히지 않은 채 답이 끝나서 검사하지 않았어요";
    const std::string openKey = "variable \"b\" {\n  type = str";
    struct Case {
        std::string answer;
        InfraVerify::Ending ending;
        std::optional<std::string> openReason;  // of the block left open; none: every block closed
        VerifyResult verdict;
    };
    const Case cases[] = {
        {"보세요\n" + closed + "그리고\n" + open, InfraVerify::Ending::cut, cutReason,
         VerifyResult::passed("terraform validate", "끊긴 코드")},
        {"보세요\n" + open, InfraVerify::Ending::cut, cutReason,
         VerifyResult::notVerified(cutReason)},
        {"보세요\n" + closed + open, InfraVerify::Ending::whole, unclosedReason,
         VerifyResult::passed("terraform validate", "닫히지 않은 코드")},
        {"보세요\n" + open, InfraVerify::Ending::whole, unclosedReason,
         VerifyResult::notVerified(unclosedReason)},
        {"보세요\n" + closed + "그리고 길게", InfraVerify::Ending::cut, std::nullopt,
         VerifyResult::passed("terraform validate")},
    };
    for (const Case& c : cases) {
        const Report report =
            InfraVerify::report(c.answer, "terraform", nullptr, setup, {}, c.ending);
        EXPECT_EQ(InfraVerify::result(report, 0), c.verdict) << c.answer;
        EXPECT_TRUE(report.problems().empty()) << c.answer;
        ASSERT_EQ(report.unfinished.has_value(), c.openReason.has_value()) << c.answer;
        if (!c.openReason) continue;
        EXPECT_EQ(report.unfinished->code, openKey);
        EXPECT_EQ(report.unfinished->reason, *c.openReason);
        const auto blocks = InfraVerify::blockResults(report, 0);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.back(), (CodeCheck{openKey, VerifyResult::notVerified(*c.openReason)}));
    }
}

// A shell block left open at the answer's end is the same block: every aws line of the whole
// answer was read as prose, continuation lines dropped and a "\\" line joined to the next command,
// so a correct block failed ("Unknown options: aws,s3,ls"); a line cut inside a bucket name
// passed. Its whole lines are checked; a last line that may have been cut never runs.
TEST(InfraVerify, AShellBlockLeftOpenIsTheSameBlock) {
    TempFolder bin;
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.aws = FakeTool("", "Could not connect to the endpoint URL", 255).write(bin.path(), "aws");
    const std::string cutReason = "답이 너무 길어서 끊긴 코드라 검사하지 않았어요";
    const std::string twoCommands =
        "```bash\naws s3 cp a.txt s3://b/a.txt \\\n  --acl private\naws s3 ls s3://b\n";
    struct Case {
        std::string answer;
        VerifyResult verdict;
    };
    const Case cases[] = {
        {"복사해요.\n" + twoCommands, VerifyResult::passed("AWS CLI")},
        {"복사해요.\n" + twoCommands + "```\n", VerifyResult::passed("AWS CLI")},
        {"복사해요.\n" + twoCommands + "aws s3 rm s3://my-buc",
         VerifyResult::passed("AWS CLI", "일부 명령")},
        {"복사해요.\n" + twoCommands + "aws s3 rm s3://b/a.txt \\\n  --dryr",
         VerifyResult::passed("AWS CLI", "일부 명령")},
        {"지워요.\n```bash\naws s3 rb s3://my-buc", VerifyResult::notVerified(cutReason)},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(bin / "aws.log");
        const Report report =
            InfraVerify::report(c.answer, "awscli", nullptr, setup, {}, InfraVerify::Ending::cut);
        EXPECT_EQ(InfraVerify::result(report, 0), c.verdict) << c.answer;
        // The runs go side by side, so their logged words may interleave.
        const std::string log = std::filesystem::exists(bin / "aws.log")
                                    ? testing::readFile(bin / "aws.log")
                                    : std::string();
        EXPECT_EQ(log.find("rm"), std::string::npos) << c.answer;
        EXPECT_EQ(log.find("rb"), std::string::npos) << c.answer;
        EXPECT_EQ(log.find("--acl") != std::string::npos,
                  c.answer.find("--acl") != std::string::npos)
            << c.answer;
    }
}

// A check of command lines that checked none of them passed: with aws absent, a local command
// first hid the wrong commands after it behind "AWS CLI 통과".
TEST(InfraVerify, ACommandCheckThatCheckedNothingDoesNotPass) {
    TempFolder bin;
    const std::string standIns =
        std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins";
    ToolSetup withTools;
    withTools.toolPath = "/usr/bin:/bin";
    withTools.aws =
        FakeTool("", "Could not connect to the endpoint URL", 255).write(bin.path(), "aws");
    // A docker with its help texts but without Compose.
    withTools.docker =
        testing::writeScript(bin.path(), "docker",
                             "[ \"$1\" = compose ] && { echo 'unknown flag: --project-directory' "
                             ">&2; exit 125; }\nexec " +
                                 testing::shQuoted(standIns + "/docker") + " \"$@\"");
    ToolSetup noAws = withTools;
    noAws.aws.reset();
    struct Case {
        std::string answer, domain;
        const ToolSetup& setup;
        VerifyResult verdict;
    };
    const Case cases[] = {
        {"```bash\naws configure list\naws s3 lss s3://b\n```", "awscli", noAws,
         VerifyResult::notVerified("AWS CLI가 설치돼 있지 않아요")},
        {"```bash\naws sso login\naws configure sso\n```", "awscli", withTools,
         VerifyResult::notVerified(
             "로그인·도움말처럼 이 PC에서만 쓰는 명령이라 실행해 보지 않았어요")},
        // A line that was not run is never counted as checked.
        {"```bash\naws configure list\naws sso login\n```", "awscli", withTools,
         VerifyResult::passed("AWS CLI", "일부 명령")},
        {"```bash\naws configure list\naws s3 ls\n```", "awscli", withTools,
         VerifyResult::passed("AWS CLI")},
        {"```bash\ndocker compose up -d\n```", "cicd", withTools,
         VerifyResult::notVerified("Docker Compose가 설치돼 있지 않아요")},
        {"```bash\ndocker compose up -d\ndocker run -d nginx\n```", "cicd", withTools,
         VerifyResult::passed("docker", "일부 명령")},
        {"```yaml\nservices:\n  web:\n    image: nginx\n```", "cicd", withTools,
         VerifyResult::notVerified("Docker Compose가 설치돼 있지 않아요")},
    };
    for (const Case& c : cases) {
        Report report = InfraVerify::report(c.answer, c.domain, nullptr, c.setup);
        EXPECT_EQ(InfraVerify::result(report, 0), c.verdict) << c.answer;
        EXPECT_TRUE(report.problems().empty()) << c.answer;
    }
}

// A NUL byte in a command line failed the answer with the launcher's error and this machine's
// path to the tool, and spent the rewrite. The line is not checked, with a reason in Korean.
TEST(InfraVerify, ALineWithANulByteIsNotChecked) {
    TempFolder bin;
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.aws = FakeTool("", "Could not connect to the endpoint URL", 255).write(bin.path(), "aws");
    setup.gh = FakeTool("").write(bin.path(), "gh");
    const std::string nul(1, '\0');
    const std::string reason = "명령에 NUL 문자가 들어 있어서 실행하지 않았어요";
    struct Case {
        std::string answer, domain;
        VerifyResult verdict;
    };
    const Case cases[] = {
        {"```bash\naws s3 ls s3://a" + nul + "b\n```", "awscli", VerifyResult::notVerified(reason)},
        {"```bash\naws s3 ls\naws s3 cp a" + nul + " s3://b/a\n```", "awscli",
         VerifyResult::passed("AWS CLI", "일부 명령")},
        {"```bash\ngh pr list --sta" + nul + "te open\n```", "cicd",
         VerifyResult::notVerified(reason)},
    };
    for (const Case& c : cases) {
        const Report report = InfraVerify::report(c.answer, c.domain, nullptr, setup);
        EXPECT_EQ(InfraVerify::result(report, 0), c.verdict) << c.answer;
        EXPECT_TRUE(report.problems().empty()) << c.answer;
    }
    // The runner never hands such an argument on, and names no path of this machine.
    const auto run = ToolRunner::run({bin / "aws", "a" + nul}, bin.path(), {}, 10);
    EXPECT_EQ(run.crash, reason);
    const auto missing = ToolRunner::run({bin / "nowhere" / "aws"}, bin.path(), {}, 10);
    EXPECT_EQ(missing.crash, "aws를 실행하지 못했어요");
}

// The aws commands of a CI/CD answer ran twice, once for the script summary and once for the
// AWS CLI check.
TEST(InfraVerify, RunsTheAwsCommandsOfACicdAnswerOnce) {
    TempFolder bin;
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.aws = FakeTool("", "Could not connect to the endpoint URL", 255).write(bin.path(), "aws");
    Report report = InfraVerify::report(
        "```yaml\non: push\njobs:\n  b:\n    runs-on: ubuntu-latest\n    steps:\n      - run: aws "
        "s3 cp a s3://b/a\n```\n```bash\naws ecr get-login-password\n```",
        "cicd", nullptr, setup);
    EXPECT_EQ(testing::runsOf(bin / "aws.log").size(), 2u);
    // actionlint is not installed: the workflow was checked only in part.
    EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::passed("AWS CLI", "actionlint"));
    ASSERT_EQ(report.ran().size(), 1u);
    EXPECT_EQ(report.ran()[0].tool, "AWS CLI");
}

TEST(InfraVerify, CondensesAwsCliOutput) {
    EXPECT_EQ(InfraVerify::cleanCli("usage: aws [options]\n  aws help\n\naws: error: argument "
                                    "--bucket is required\n"),
              "aws: error: argument --bucket is required");
    // Version 1's note about version 2 comes after "usage: " and a carriage return.
    EXPECT_EQ(InfraVerify::cleanCli("usage: \rNote: AWS CLI version 2, the latest major version of "
                                    "the AWS CLI, is now stable\n\nusage: aws [options] <command>"
                                    "\n  aws help\n\nUnknown options: --image-scan-on-push\n"),
              "Unknown options: --image-scan-on-push");
}

TEST(InfraVerify, NamesToolsAndDomains) {
    EXPECT_EQ(InfraVerify::toolsFor("terraform"), "terraform validate");
    EXPECT_EQ(InfraVerify::toolsFor("cicd"), "actionlint · hadolint");
    EXPECT_EQ(InfraVerify::domain("```hcl\nresource \"a\" \"b\" {}\n```"), "terraform");
    EXPECT_EQ(InfraVerify::domain("```\nFROM a\nRUN b\n```"), "cicd");
    EXPECT_EQ(InfraVerify::domain("```yaml\napiVersion: v1\nkind: Pod\n```"), "k8s");
    // YAML that is no manifest is no Kubernetes answer; the branch that needs nothing gives its
    // blocks their reasons.
    EXPECT_EQ(InfraVerify::domain("```yaml\nreplicaCount: 2\n```"), "cicd");
    EXPECT_EQ(InfraVerify::domain("```bash\naws s3 ls\n```"), "awscli");
    EXPECT_EQ(InfraVerify::domain("just prose"), std::nullopt);
    // Command lines of the CI/CD and Kubernetes tools count, fences and all.
    EXPECT_EQ(InfraVerify::domain("```bash\ndocker run -d -p 8080:80 nginx\n```"), "cicd");
    EXPECT_EQ(InfraVerify::domain("```bash\ngh pr list --json number\n```"), "cicd");
    EXPECT_EQ(InfraVerify::domain("```bash\nhelm install web bitnami/nginx\n```"), "k8s");
}

// Each kind of code is checked by its own tool whatever the domain; the domain's branch still
// says what its own kind lacks. Workflows and Compose files never go to kubeconform.
TEST(InfraVerify, ChecksCodeOfEveryKindWhateverTheDomain) {
    const std::string hcl = "```hcl\nvariable \"a\" {}\n```\n";
    const std::string manifest = "```yaml\napiVersion: v1\nkind: Pod\n```\n";
    const std::string workflow = "```yaml\non: push\njobs: {}\n```\n";
    const std::string compose = "```yaml\nservices: {}\n```\n";
    const std::string dockerfile = "```dockerfile\nFROM a\n```\n";
    const std::string gh = "```bash\ngh pr list\n```\n";
    struct Case {
        std::string name, answer, domain;
        std::vector<std::string> tools;  // the checks of the report, in order
        std::string progress;            // what the engine says while they run
    };
    const Case cases[] = {
        {"gh answer with Terraform",
         gh + hcl,
         "cicd",
         {"gh", "terraform validate"},
         "gh · terraform validate"},
        {"Terraform answer with a Dockerfile",
         hcl + dockerfile,
         "terraform",
         {"terraform validate", "hadolint"},
         "terraform validate · hadolint"},
        {"Kubernetes answer with a workflow",
         manifest + workflow,
         "k8s",
         {"kubeconform", "actionlint"},
         "kubeconform · actionlint"},
        {"CI/CD answer with a manifest and a Compose file",
         compose + manifest,
         "cicd",
         {"docker compose config", "kubeconform"},
         "docker compose config · kubeconform"},
        {"AWS answer with only Terraform",
         hcl,
         "awscli",
         {"terraform validate"},
         "terraform validate"},
        // With no check to run, the progress line named the domain's tools (a GitLab CI file
        // read "actionlint · hadolint로 검증하고 있어요"): it names none.
        {"CI/CD answer with no code the tools know", "```python\nx = 1\n```\n", "cicd", {}, ""},
        {"CI/CD answer with only a GitLab CI file",
         "```yaml\nstages:\n  - test\ntest:\n  script:\n    - npm test\n```\n",
         "cicd",
         {},
         ""},
    };
    for (const Case& c : cases) {
        const Report report = InfraVerify::report(c.answer, c.domain, nullptr, ToolSetup{});
        std::vector<std::string> tools;
        for (const Check& check : report.checks) tools.push_back(check.tool);
        EXPECT_EQ(tools, c.tools) << c.name;
        EXPECT_EQ(InfraVerify::toolsFor(c.answer, c.domain), c.progress) << c.name;
        for (const Check& check : report.checks) {
            if (check.tool != "kubeconform") continue;
            EXPECT_EQ(check.codes, std::vector<std::string>{"apiVersion: v1\nkind: Pod"}) << c.name;
        }
    }
    const Report awsOnly = InfraVerify::report(hcl, "awscli", nullptr, ToolSetup{});
    EXPECT_EQ(awsOnly.missing,
              std::vector<std::string>{"aws 명령이 든 ```bash 코드 블록이 없어요."});
}

// Each kind goes only to the tool made for it, every command line is checked whatever the
// domain, and what was left unchecked is named in the answer's verdict. Before, a Helm template
// or a values file failed (or read "kubeconform이 설치돼 있지 않아요"), and a Terraform answer's
// aws line was never run, so the answer passed.
TEST(InfraVerify, ChecksOnlyWhatEachToolIsForAndNamesTheRest) {
    TempFolder bin;
    const std::string manifest =
        "```yaml\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: a\n```\n";
    const std::string values = "```yaml\n# values.yaml\nreplicaCount: 2\n```\n";
    const std::string chart =
        "```yaml\napiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: {{ .Release.Name "
        "}}\n```\n";
    const std::string gitlab =
        "```yaml\nstages:\n  - test\ntest:\n  script:\n    - npm test\n```\n";
    const std::string hcl = "```hcl\nvariable \"a\" {}\n```\n";
    const std::string sync = "```bash\naws s3 sync ./site s3://b --delete-removed\n```\n";
    const std::string eks = "```bash\naws eks update-kubeconfig --region ap-northeast-2\n```\n";
    const std::string kubeconformValid =
        "{\"resources\": [], \"summary\": {\"valid\": 1, \"invalid\": 0}}";
    struct Case {
        std::string name, answer, domain;
        bool kubeconform;  // a passing stand-in; else none
        bool aws;          // a stand-in that rejects any option it does not know
        std::string label;
        bool confirm;  // the page asks before copying
    };
    const Case cases[] = {
        {"Helm template", chart, "k8s", false, false, "검증 못 함 · Helm 템플릿은 검사하지 않아요",
         true},
        {"GitLab CI", gitlab, "cicd", false, false,
         "검증 못 함 · 매니페스트·워크플로·Compose 파일이 아닌 YAML은 검사하지 않아요", true},
        {"manifest and values file", manifest + values, "k8s", true, false,
         "kubeconform 통과 · YAML 검증 못 함", true},
        {"manifest alone", manifest, "k8s", true, false, "kubeconform 통과", false},
        {"Terraform with a misspelt aws option", hcl + sync, "terraform", false, true,
         "AWS CLI 실패 · 오류 1개", true},
        {"manifest with aws eks missing --name", manifest + eks, "k8s", true, true,
         "AWS CLI 실패 · 오류 1개", true},
    };
    for (const Case& c : cases) {
        ToolSetup setup;
        setup.toolPath = "/usr/bin:/bin";
        if (c.kubeconform) {
            setup.kubeconform = FakeTool(kubeconformValid).write(bin.path(), "kubeconform");
            setup.kubeconformCache = bin / "cache";
        }
        if (c.aws)
            setup.aws = testing::writeScript(
                bin.path(), "aws",
                "case \"$*\" in *--delete-removed*) echo 'Unknown options: --delete-removed' >&2; "
                "exit 255;; *update-kubeconfig*) echo 'aws: error: the following arguments are "
                "required: --name' >&2; exit 2;; esac\necho 'Could not connect to the endpoint "
                "URL' >&2; exit 255");
        const Report report = InfraVerify::report(c.answer, c.domain, nullptr, setup);
        const auto verdict = InfraVerify::result(report, 0);
        ASSERT_TRUE(verdict) << c.name;
        EXPECT_EQ(verdict->label(), c.label) << c.name;
        EXPECT_EQ(verdict->needsCopyConfirmation(), c.confirm) << c.name;
    }
}

// An AWS CLI answer whose aws lines were in a workflow's run steps read "actionlint 통과": only
// its shell blocks' aws lines ran. A workflow's aws lines run in every domain, as the CI/CD
// branch runs them, and the progress line names the check.
TEST(InfraVerify, RunsTheAwsLinesOfAWorkflowInAnAwsAnswer) {
    TempFolder bin;
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.actionlint = FakeTool("").write(bin.path(), "actionlint");
    setup.aws = testing::writeScript(
        bin.path(), "aws",
        "case \"$*\" in *--delete-removed*) echo 'Unknown options: --delete-removed' >&2; "
        "exit 255;; esac\necho 'Could not connect to the endpoint URL' >&2; exit 255");
    const std::string workflow =
        "```yaml\non: push\njobs:\n  deploy:\n    runs-on: ubuntu-latest\n    steps:\n      - run: "
        "aws s3 sync ./site s3://b --delete-removed\n```\n";
    const std::string listing = "```bash\naws s3 ls s3://b\n```\n";
    struct Case {
        std::string name, answer, label;
    };
    const Case cases[] = {
        {"workflow alone", workflow, "AWS CLI 실패 · 오류 1개"},
        {"workflow beside a shell block", listing + workflow, "AWS CLI 실패 · 오류 1개"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InfraVerify::toolsFor(c.answer, "awscli"), "AWS CLI · actionlint") << c.name;
        const Report report = InfraVerify::report(c.answer, "awscli", nullptr, setup);
        EXPECT_TRUE(report.missing.empty()) << c.name;
        const auto verdict = InfraVerify::result(report, 0);
        ASSERT_TRUE(verdict) << c.name;
        EXPECT_EQ(verdict->label(), c.label) << c.name;
    }
}

// A setup whose kubeconform finds every manifest valid and whose aws reaches no endpoint (a valid
// line offline), both stand-ins written into `bin`.
ToolSetup kubeconformAndAws(const TempFolder& bin) {
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.kubeconform = FakeTool("{\"resources\": [], \"summary\": {\"valid\": 1}}")
                            .write(bin.path(), "kubeconform");
    setup.kubeconformCache = bin / "cache";
    setup.aws = FakeTool("", "Could not connect to the endpoint URL", 255).write(bin.path(), "aws");
    return setup;
}

// A manifest answer whose kubectl block had a misspelt option read "kubeconform 통과" with no
// word about that block. Lines of programs no check here is for are not checked, and every label
// names them by the one rule for command lines; plumbing (cd, echo, mkdir) is not named.
TEST(InfraVerify, NamesCommandLinesNoCheckIsFor) {
    TempFolder bin;
    ToolSetup setup = kubeconformAndAws(bin);
    const std::string manifest =
        "```yaml\napiVersion: v1\nkind: Namespace\nmetadata:\n  name: a\n```\n";
    const std::string reason = "이 프로그램의 명령 줄은 검사하지 않아요";
    struct Case {
        std::string name, answer, domain, label;
        std::vector<std::string> blockLabels;
    };
    const Case cases[] = {
        {"a kubectl block beside a manifest",
         manifest + "```bash\nkubectl get pods --all-namespace\n```",
         "k8s",
         "kubeconform 통과 · 일부 명령 검증 못 함",
         {"kubeconform 통과", "검증 못 함 · " + reason + "(kubectl)"}},
        {"kubectl lines in a block aws checked",
         "```bash\naws eks update-kubeconfig --name c\n"
         "kubectl get nodes\nterraform init\n```",
         "awscli",
         "AWS CLI 통과 · 일부 명령 검증 못 함",
         {"AWS CLI 통과 · 일부 명령 검증 못 함"}},
        {"plumbing beside aws",
         "```bash\ncd site\nmkdir -p out\necho hi\naws s3 ls\n```",
         "awscli",
         "AWS CLI 통과",
         {"AWS CLI 통과"}},
        {"an unlabelled kubectl block",
         manifest + "```\nkubectl apply -f ns.yaml\n```",
         "k8s",
         "kubeconform 통과 · 일부 명령 검증 못 함",
         {"kubeconform 통과", "검증 못 함 · " + reason + "(kubectl)"}},
    };
    for (const Case& c : cases) {
        const Report report = InfraVerify::report(c.answer, c.domain, nullptr, setup);
        const auto verdict = InfraVerify::result(report, 0);
        ASSERT_TRUE(verdict) << c.name;
        EXPECT_EQ(verdict->label(), c.label) << c.name;
        EXPECT_TRUE(verdict->needsCopyConfirmation() ||
                    c.label.find("검증 못 함") == std::string::npos)
            << c.name;
        std::vector<std::string> labels;
        for (const CodeCheck& block : InfraVerify::blockResults(report, 0))
            labels.push_back(block.result.label());
        EXPECT_EQ(labels, c.blockLabels) << c.name;
    }
}

// What a label names as passed is what really ran: every check it names ran its program at least
// once, and every other row of the table whose code the answer holds is named as not checked.
TEST(InfraVerify, TheLabelNamesWhatRan) {
    TempFolder bin;
    ToolSetup setup = kubeconformAndAws(bin);
    setup.terraform = FakeTool("{\"valid\": true}").write(bin.path(), "terraform");
    const std::map<std::string, std::string> logs = {
        {"kubeconform", "kubeconform"}, {"AWS CLI", "aws"}, {"terraform validate", "terraform"}};
    struct Case {
        std::string answer;
        std::string unchecked;  // what the label must name as not checked; empty: nothing
    };
    const Case cases[] = {
        {"```yaml\napiVersion: v1\nkind: Namespace\nmetadata:\n  name: a\n```\n```bash\n"
         "aws sso login\naws s3 ls\n```",
         "일부 명령"},
        // A check none of whose lines ran is named by its own name.
        {"```hcl\nvariable \"a\" {}\n```\n```bash\naws configure\n```", "AWS CLI"},
        {"```bash\naws sso login\n```\n```dockerfile\nFROM a\n```", ""},
        {"```console\n$ aws s3 ls \\\n>   --recursive\n2024-01-01 b\n```", ""},
    };
    for (const Case& c : cases) {
        for (const auto& [tool, program] : logs) std::filesystem::remove(bin / (program + ".log"));
        const Report report = InfraVerify::report(c.answer, "awscli", nullptr, setup);
        const auto verdict = InfraVerify::result(report, 0);
        ASSERT_TRUE(verdict) << c.answer;
        const std::string label = verdict->label();
        const std::string passed = label.substr(0, label.find(" 통과"));
        for (const auto& [tool, program] : logs)
            EXPECT_TRUE(passed.find(tool) == std::string::npos ||
                        std::filesystem::exists(bin / (program + ".log")))
                << tool << " named without a run: " << label;
        EXPECT_EQ(label.find(" 통과") == std::string::npos ? "" : verdict->unchecked(), c.unchecked)
            << label;
    }
}

// Joined, two manifest blocks made one document whose keys repeat; an indented workflow inside a
// list item went to kubeconform. Each block is now read on its own, without its indent, and keeps
// the key the page knows it by.
TEST(InfraVerify, AssemblesNoErrorOfItsOwn) {
    TempFolder bin;
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.kubeconform = FakeTool("{\"resources\": [], \"summary\": {\"valid\": 2}}")
                            .write(bin.path(), "kubeconform");
    setup.kubeconformCache = bin / "cache";
    setup.actionlint = FakeTool("").write(bin.path(), "actionlint");
    const std::string answer =
        "```yaml\napiVersion: v1\nkind: Namespace\nmetadata:\n  name: a\n```\n"
        "```yaml\napiVersion: v1\nkind: Namespace\nmetadata:\n  name: b\n```\n"
        "1. 워크플로:\n   ```yaml\n   on: push\n   jobs:\n     a:\n       runs-on: x\n"
        "       steps:\n         - run: echo hi\n   ```\n";
    const Report report = InfraVerify::report(answer, "k8s", nullptr, setup);
    std::vector<std::string> tools;
    for (const Check& check : report.checks) tools.push_back(check.tool);
    EXPECT_EQ(tools, (std::vector<std::string>{"kubeconform", "actionlint"}));
    const auto runs = testing::runsOf(bin / "kubeconform.log");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(std::count_if(runs.front().begin(), runs.front().end(),
                            [](const std::string& a) { return a.ends_with(".yaml"); }),
              2);
    const std::string shown =
        "on: push\n   jobs:\n     a:\n       runs-on: x\n       steps:\n         - run: echo hi";
    EXPECT_EQ(report.checks[1].codes, std::vector<std::string>{"   " + shown});
    EXPECT_TRUE(report.unchecked.empty());
}

// A tool that crashed has not judged the code: not checked, and nothing for the rewrite. Before,
// terraform's goroutine dump became the failure sent to the model.
TEST(InfraVerify, ACrashedToolIsNotAVerdict) {
    TempFolder bin;
    struct Case {
        std::string name, script, reason;
    };
    const Case cases[] = {
        {"a signal", "kill -SEGV $$", "terraform이 비정상 종료했어요(신호 11)"},
        {"a Go panic",
         "printf 'panic: runtime error: index out of range\\n\\ngoroutine 1 [running]:\\nmain()\\n'"
         " >&2; exit 2",
         "terraform이 비정상 종료했어요(panic)"},
    };
    for (const Case& c : cases) {
        ToolSetup setup;
        setup.terraform = testing::writeScript(bin.path(), "terraform", c.script);
        const Report report =
            InfraVerify::report("```hcl\nvariable \"a\" {}\n```", "terraform", nullptr, setup);
        EXPECT_TRUE(report.problems().empty()) << c.name;
        EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::notVerified(c.reason)) << c.name;
    }
}

// Counts are the tools' own: actionlint's problems, hadolint's findings at the failing level.
TEST(InfraVerify, CountsAsTheToolsCount) {
    TempFolder bin;
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.actionlint = FakeTool(
                           ".github/workflows/workflow1.yml:3:5: a [syntax-check]\n"
                           ".github/workflows/workflow1.yml:7:9: b [expression]\n"
                           ".github/workflows/workflow1.yml:9:9: c [expression]\n",
                           "", 1)
                           .write(bin.path(), "actionlint");
    setup.hadolint = FakeTool(
                         "Dockerfile:2 DL3000 error: Use absolute WORKDIR\n"
                         "Dockerfile:3 DL3020 error: Use COPY instead of ADD\n"
                         "Dockerfile:1 DL3006 warning: Always tag the version\n",
                         "", 1)
                         .write(bin.path(), "hadolint");
    const std::string answer =
        "```yaml\non: push\njobs:\n  a:\n    steps:\n      - run: x\n```\n"
        "```dockerfile\nFROM a\nWORKDIR app\nADD x /x\n```\n";
    const Report report = InfraVerify::report(answer, "cicd", nullptr, setup);
    const auto verdict = InfraVerify::result(report, 0);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->label(), "actionlint · hadolint 실패 · 오류 5개");
}

TEST(InfraVerify, WritesTheRepairInstruction) {
    const std::string lead = "방금 답의 코드를 실제 도구로 검사했더니 아래 문제가 나왔다.\n\n";
    const std::string closing =
        "\n\n문제를 고친 전체 답을 다시 써라. 질문의 요구 사항은 그대로 지키고, 고친 코드는 코드 "
        "블록에 빠짐없이 넣는다. 코드에서 쓰는 변수·리소스는 모두 같은 코드 안에서 선언한다.";
    EXPECT_EQ(
        InfraVerify::repairPrompt(
            {"kubeconform(Kubernetes 1.34, strict) 실패:\nx.yaml - Deployment web is invalid"}),
        lead + "- kubeconform(Kubernetes 1.34, strict) 실패:\nx.yaml - Deployment web is invalid" +
            closing);
    EXPECT_EQ(InfraVerify::repairPrompt({"a", "- b"}), lead + "- a\n\n- - b" + closing);
    EXPECT_EQ(InfraVerify::repairPrompt({}), lead + closing);
}

}  // namespace
}  // namespace kovari

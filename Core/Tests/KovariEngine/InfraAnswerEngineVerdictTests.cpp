// Verdicts on answers written the way a model writes them (Korean prose, several blocks, the usual
// openings), through the whole engine: the real terraform, aws and gh where this computer has
// them, stand-ins for the tools that cannot be installed here.
#include <gtest/gtest.h>

#include <filesystem>

#include "FakeTextModel.hpp"
#include "InfraEngineFixture.hpp"
#include "KovariEngine/VerdictText.hpp"
#include "KovariKit/Platform.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "Support/LoopbackListener.hpp"
#include "Support/Processes.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari {
namespace {

using testing::FakeTextModel;
using testing::ScopedVariable;
using testing::TempFolder;

// The tools an answer is checked with: the search path holds only these.
struct Tools {
    bool terraform = false;
    bool aws = false;
    bool gh = false;
    std::string docker = {};      // a stand-in script body; empty: no docker
    std::string actionlint = {};  // likewise
    std::string awsScript = {};   // a stand-in aws instead of the real one
};

// A stand-in of Core/Tests/KovariVerify/standins as a script body.
std::string standIn(const std::string& name) {
    return "exec '" + std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins/" + name +
           "' \"$@\"";
}

// What the machine has, found once on the test's own search path.
std::optional<std::string> installed(const std::string& name) {
    static const std::optional<std::string> path = Platform::searchPath();
    return Platform::find(name, path);
}

void addScript(const std::filesystem::path& folder, const std::string& name,
               const std::string& body) {
    testing::writeFile(folder / name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
}

// Fills the folder with the tools; false when a real tool the case needs is not installed.
bool fill(const std::filesystem::path& folder, const Tools& tools) {
    for (const auto& [wanted, name] :
         {std::pair{tools.terraform, "terraform"}, std::pair{tools.gh, "gh"}}) {
        if (!wanted) continue;
        const auto found = installed(name);
        if (!found) return false;
        std::filesystem::create_symlink(*found, folder / name);
    }
    if (tools.aws) {
        const auto found = installed("aws");
        if (!found) return false;
        // The CLI may be a script that looks for its interpreter on the search path.
        addScript(folder, "aws",
                  "PATH=" + folder.string() + ":/usr/bin:/bin exec '" + *found + "' \"$@\"");
    }
    if (!tools.awsScript.empty()) addScript(folder, "aws", tools.awsScript);
    if (!tools.docker.empty()) addScript(folder, "docker", tools.docker);
    if (!tools.actionlint.empty()) addScript(folder, "actionlint", tools.actionlint);
    return true;
}

struct VerdictAnswer {
    std::optional<VerifyResult> verdict;
    std::vector<std::string> blockLabels;   // of the verdicts per block, in order
    int replies = 0;                        // 1: no rewrite was asked for
    std::vector<std::string> verifyStages;  // the progress texts of the verification rounds
};

// The model answers, and when asked for a rewrite gives `rewrite` (the same answer by default).
VerdictAnswer ask(const std::string& question, const std::string& answer,
                  const std::optional<std::string>& rewrite = std::nullopt) {
    auto model = std::make_shared<FakeTextModel>();
    model->replies.push_back({{answer}, std::nullopt, false});
    model->replies.push_back({{rewrite.value_or(answer)}, std::nullopt, false});
    auto stream = testing::engineWith(model)->answer(question, {});
    VerdictAnswer answered;
    while (auto event = stream.next()) {
        if (const auto* verified = event->get<AnswerEvent::Verified>())
            answered.verdict = verified->result;
        if (const auto* stage = event->get<AnswerEvent::Stage>();
            stage && stage->stage == AnswerStage::verify)
            answered.verifyStages.push_back(stage->text);
        if (const auto* checks = event->get<AnswerEvent::CodeChecks>())
            for (const CodeCheck& check : checks->checks)
                answered.blockLabels.push_back(check.result.label());
    }
    answered.replies = static_cast<int>(model->userTexts.size());
    return answered;
}

// The answer with only these tools on the search path; none (said on the output) when a real tool
// it needs is not installed on this computer.
std::optional<VerdictAnswer> askWith(const Tools& tools, const std::string& name,
                                     const std::string& question, const std::string& answer,
                                     const std::optional<std::string>& rewrite = std::nullopt) {
    TempFolder bin;
    if (!fill(bin.path(), tools)) {
        std::cout << "skipped (a real tool is not installed): " << name << "\n";
        return std::nullopt;
    }
    const ScopedVariable path("PATH", bin.path().string());
    return ask(question, answer, rewrite);
}

// An answer as a model wrote it, kept in corpus/verdicts/<name>.md beside these tests.
std::string answerFile(const std::string& name) {
    const std::filesystem::path file =
        KOVARI_SOURCE_DIR "/Core/Tests/KovariEngine/corpus/verdicts/" + name + ".md";
    std::string text = testing::readFile(file);
    if (text.empty()) ADD_FAILURE() << "no answer in " << file;
    return text;
}

std::string loopbackModule(const std::string& address) {
    return "사내 저장소의 VPC 모듈을 불러오는 예시예요.\n\n```hcl\nmodule \"vpc\" {\n  source = "
           "\"http://" +
           address + "/modules/vpc.zip\"\n\n  cidr = \"10.0.0.0/16\"\n}\n```\n";
}

// A few lines of functions calling each other: a hundred different aws lines.
std::string manyAwsLines() {
    std::string calls;
    for (char c = 'a'; c <= 'j'; ++c) calls += std::string("  list \"$1") + c + "\"\n";
    std::string outer = calls;
    for (std::size_t at = outer.find("list "); at != std::string::npos;
         at = outer.find("list ", at + 5))
        outer.replace(at, 5, "each ");
    return "버킷마다 내용을 살펴보는 함수예요.\n\n```bash\nlist() {\n  aws s3 ls "
           "\"s3://logs-$1\"\n}\n"
           "each() {\n" +
           calls + "}\nall() {\n" + outer + "}\nall x\n```\n";
}

// Answers in the shapes users meet most: the verdict and the label they see. The table runs in
// slices, each a test of its own, so that ctest runs them apart: whole, it took near ctest's limit
// beside a busy loop on every core. A slice per case (a case added past them shares a slice).
constexpr std::size_t realisticSlices = 18;
class RealisticAnswers : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RealisticAnswers, VerdictAndLabel) {
    const ToolRunner::ScopedTimeLimitScale anyLoad(testing::realToolTimeScale);
    testing::LoopbackListener listener;
    TempFolder plugins;  // no provider plug-ins on this machine, whatever the user has
    const ScopedVariable pluginDir("TF_PLUGIN_DIR", plugins.path().string());
    const std::string noCompose = "echo 'unknown flag: --project-directory' >&2\nexit 125";
    struct Case {
        std::string name;
        Tools tools;
        std::string question, answer;
        VerifyResult verdict;
        std::string label;
        int replies = 1;                       // 2: the answer's errors asked for one rewrite
        std::vector<std::string> blocks = {};  // the labels per block, when the case names them
    };
    const Case cases[] = {
        {"terraform block first, provider missing here",
         {.terraform = true},
         "terraform으로 s3 버킷 만들기",
         answerFile("terraform-s3-bucket-with-provider"),
         VerifyResult::notVerified("이 PC에 Terraform 공급자가 없어요(hashicorp/aws)"),
         "검증 못 함 · 이 PC에 Terraform 공급자가 없어요(hashicorp/aws)"},
        {"terraform needing no provider",
         {.terraform = true},
         "terraform 예시",
         answerFile("terraform-data-without-provider"),
         VerifyResult::passed("terraform validate"),
         "terraform validate 통과"},
        {"registry module",
         {.terraform = true},
         "terraform으로 eks 클러스터",
         answerFile("terraform-eks-registry-module"),
         VerifyResult::notVerified(
             "Terraform 모듈은 내려받지 않아서 검사하지 못해요(terraform-aws-modules/eks/aws)"),
         "검증 못 함 · Terraform 모듈은 내려받지 않아서 검사하지 못해요(terraform-aws-modules/"
         "eks/aws)"},
        {"module on loopback",
         {.terraform = true},
         "terraform vpc 모듈",
         loopbackModule(listener.address()),
         VerifyResult::notVerified("Terraform 모듈은 내려받지 않아서 검사하지 못해요(http://" +
                                   listener.address() + "/modules/vpc.zip)"),
         "검증 못 함 · Terraform 모듈은 내려받지 않아서 검사하지 못해요(http://" +
             listener.address() + "/modules/vpc.zip)"},
        {"compose without the plug-in",
         {.docker = noCompose},
         "docker compose로 nginx와 postgres",
         answerFile("compose-nginx-postgres"),
         VerifyResult::notVerified("Docker Compose가 설치돼 있지 않아요"),
         "검증 못 함 · Docker Compose가 설치돼 있지 않아요"},
        {"aws absent, local command first",
         {},
         "aws cli로 s3에 업로드",
         answerFile("aws-s3-upload-misspelt-command"),
         VerifyResult::notVerified("AWS CLI가 설치돼 있지 않아요"),
         "검증 못 함 · AWS CLI가 설치돼 있지 않아요"},
        {"aws present, local command first",
         {.aws = true},
         "aws cli로 s3에 업로드",
         answerFile("aws-s3-upload"),
         VerifyResult::passed("AWS CLI"),
         "AWS CLI 통과"},
        {"workflow and gh commands",
         {.gh = true, .actionlint = "exit 0"},
         "github actions 배포 워크플로",
         answerFile("workflow-deploy-with-gh-commands"),
         VerifyResult::passed("actionlint · gh"),
         "actionlint · gh 통과"},
        // Command-line checks: gh, docker without plug-ins, local files and plug-ins of aws,
        // partial checks, routing and the limit of checked lines.
        {"gh --json field that gh 2.23 does not have",
         {.gh = true},
         "gh CLI로 열린 PR 목록을 번호, 제목, 브랜치와 함께 JSON으로 보기",
         answerFile("gh-pr-list-json-unknown-field"),
         VerifyResult::failed("gh",
                              "`gh pr list --state open --json number,title,branch`: --json "
                              "fields ['branch'] do not exist for `gh pr list`",
                              1),
         "gh 실패 · 오류 1개",
         2},
        {"docker buildx without Buildx",
         {.docker = standIn("docker-without-plugins")},
         "docker buildx로 amd64와 arm64 이미지를 함께 빌드해서 올리기",
         answerFile("docker-buildx-multi-arch"),
         VerifyResult::notVerified("Docker Buildx가 설치돼 있지 않아요"),
         "검증 못 함 · Docker Buildx가 설치돼 있지 않아요"},
        {"docker build --secret without Buildx",
         {.docker = standIn("docker-without-plugins")},
         "docker build에서 npm 토큰을 이미지에 남기지 않고 쓰기",
         answerFile("docker-build-secret"),
         VerifyResult::passed("docker", "hadolint · 일부 명령"),
         // Listed with ", ": joined by " · ", hadolint read as one more part that passed.
         "docker 통과 · hadolint, 일부 명령 검증 못 함",
         1,
         {"검증 못 함 · hadolint가 설치돼 있지 않아요", "docker 통과 · 일부 명령 검증 못 함"}},
        {"aws files given by their own blocks",
         {.aws = true},
         "aws cli로 ECS 작업 실행 역할과 작업 정의를 만들기",
         answerFile("aws-ecs-role-and-task-definition-files"),
         VerifyResult::passed("AWS CLI"),
         "AWS CLI 통과",
         1,
         {"AWS CLI 통과", "AWS CLI 통과", "검증 못 함 · 이 코드는 검사하지 않아요"}},
        {"aws files the answer does not give",
         {.aws = true},
         "aws cli로 CloudFormation 스택을 배포하고 S3에 index.html 올리기",
         answerFile("aws-cloudformation-deploy-local-files"),
         VerifyResult::passed("AWS CLI"),
         "AWS CLI 통과"},
        {"aws without the Session Manager plug-in",
         {.awsScript = standIn("aws-without-session-manager")},
         "aws cli로 실행 중인 ECS 컨테이너에 셸로 들어가기",
         answerFile("aws-ecs-execute-command"),
         VerifyResult::notVerified("AWS Session Manager 플러그인이 설치돼 있지 않아요"),
         "검증 못 함 · AWS Session Manager 플러그인이 설치돼 있지 않아요"},
        {"docker run named with a Korean particle",
         {.docker = standIn("docker-without-plugins")},
         "docker run으로 nginx를 8080 포트에 띄우기",
         answerFile("docker-run-nginx"),
         VerifyResult::passed("docker"),
         "docker 통과"},
        {"fenced terraform under a question without a keyword",
         {.terraform = true},
         "값을 출력만 하는 가장 작은 예시를 보여 줘",
         answerFile("terraform-data-without-provider"),
         VerifyResult::passed("terraform validate"),
         "terraform validate 통과"},
        {"workflow whose actionlint check could not run",
         {.aws = true},
         "GitHub Actions로 main에 푸시하면 S3에 정적 사이트를 올리는 워크플로",
         answerFile("workflow-deploy-to-s3"),
         VerifyResult::passed("AWS CLI", "actionlint"),
         "AWS CLI 통과 · actionlint 검증 못 함",
         1,
         {"AWS CLI 통과 · actionlint 검증 못 함"}},
        // Guards Compose run on any YAML with a top-level `services:` ("docker compose config
        // 실패" for a GitLab CI file), which a docker without Compose never showed.
        {"compose with the plug-in",
         {.docker = standIn("docker-with-compose")},
         "docker compose로 nginx와 postgres",
         answerFile("compose-nginx-postgres"),
         VerifyResult::passed("docker compose config · docker"),
         "docker compose config · docker 통과"},
        {"a GitLab CI file with services, Compose installed",
         {.docker = standIn("docker-with-compose")},
         "GitLab CI에서 도커 이미지 빌드",
         // A top-level `services:` that lists images is no Compose file.
         answerFile("gitlab-ci-docker-in-docker"),
         VerifyResult::notVerified(
             "매니페스트·워크플로·Compose 파일이 아닌 YAML은 검사하지 않아요"),
         "검증 못 함 · 매니페스트·워크플로·Compose 파일이 아닌 YAML은 검사하지 않아요"},
        // Guards code in ~~~ fences read as no code: no check and no verdict.
        {"aws in ~~~ fences",
         {.aws = true},
         "aws cli로 s3 목록",
         answerFile("aws-s3-ls-tilde-fences-misspelt-option"),
         VerifyResult::failed("AWS CLI",
                              "`aws s3 ls s3://my-bucket --human-readible`\nUnknown options: "
                              "--human-readible",
                              1),
         "AWS CLI 실패 · 오류 1개",
         2},
        {"functions expanding into many aws lines",
         {.awsScript = standIn("aws-without-session-manager")},
         "aws cli로 여러 버킷을 한꺼번에 살펴보기",
         manyAwsLines(),
         VerifyResult::passed("AWS CLI", "일부 명령"),
         "AWS CLI 통과 · 일부 명령 검증 못 함"},
        // Global options before the service: the profile was read as the service, and these
        // correct lines failed. The login and the bare configure are never run.
        {"aws global options before the service",
         {.aws = true},
         "프로필을 지정해서 aws cli로 로그인하고 버킷 목록 보기",
         "```bash\naws --profile dev sso login\naws --profile dev configure\n"
         "aws --profile dev --region us-east-1 s3 ls\n```\n",
         VerifyResult::passed("AWS CLI", "일부 명령"),
         "AWS CLI 통과 · 일부 명령 검증 못 함"},
        // A PowerShell block was relabelled bash and failed its backtick continuation.
        {"aws in a PowerShell block",
         {.aws = true},
         "파워셸에서 aws cli로 s3 목록 보기",
         "```powershell\naws s3 ls s3://my-bucket/reports/ `\n  --recursive `\n"
         "  --region ap-northeast-2\n```\n",
         VerifyResult::passed("AWS CLI"),
         "AWS CLI 통과"},
        // A zsh transcript's aws line went unchecked; its output was named as programs.
        {"aws in a zsh transcript",
         {.aws = true},
         "aws 자격 증명 계정 확인하기",
         "```console\n% aws sts get-caller-identity\n{\n    \"UserId\": \"AIDA1\",\n"
         "    \"Account\": \"123456789012\"\n}\n```\n",
         VerifyResult::passed("AWS CLI"),
         "AWS CLI 통과"},
    };
    for (const Case& c : cases) {
        if (static_cast<std::size_t>(&c - cases) % realisticSlices != GetParam()) continue;
        const auto asked = askWith(c.tools, c.name, c.question, c.answer);
        if (!asked) continue;
        const VerdictAnswer& answered = *asked;
        ASSERT_TRUE(answered.verdict.has_value()) << c.name;
        EXPECT_EQ(*answered.verdict, c.verdict) << c.name << ": " << textualForm(*answered.verdict);
        EXPECT_EQ(answered.verdict->label(), c.label) << c.name;
        EXPECT_EQ(answered.replies, c.replies) << c.name << ": a rewrite only for errors";
        if (!c.blocks.empty()) {
            EXPECT_EQ(answered.blockLabels, c.blocks) << c.name;
        }
    }
    EXPECT_EQ(listener.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(InfraAnswerEngineVerdicts, RealisticAnswers,
                         ::testing::Range(std::size_t{0}, realisticSlices));

// Guards the check that ran out of time and was read as the answer's fault (a rewrite followed): a
// tool that hangs past its limit leaves its lines unchecked, and the answer stays as written.
TEST(InfraAnswerEngineVerdicts, AToolThatRunsOutOfTimeChecksNothing) {
    const ToolRunner::ScopedTimeLimitScale quick(0.05);  // aws's 40 s: 2 s
    const auto asked = askWith({.awsScript = "exec /bin/sleep 600"}, "aws hangs",
                               "aws cli로 s3에 업로드", answerFile("aws-s3-upload"));
    ASSERT_TRUE(asked.has_value());
    ASSERT_TRUE(asked->verdict.has_value());
    EXPECT_EQ(*asked->verdict,
              VerifyResult::notVerified("aws가 제한 시간(2초) 안에 끝나지 않았어요"))
        << textualForm(*asked->verdict);
    EXPECT_EQ(asked->verdict->label(), "검증 못 함 · aws가 제한 시간(2초) 안에 끝나지 않았어요");
    EXPECT_EQ(asked->replies, 1) << "a rewrite only for errors";
}

std::string terraformPortRegistry(const std::string& address) {
    return "사내 레지스트리의 공급자를 쓰는 예시예요.\n\n```hcl\nterraform {\n  "
           "required_providers {\n    acme = {\n      source = \"" +
           address +
           "/acme/acme\"\n    }\n  }\n}\n\nresource \"acme_thing\" \"a\" {\n  name = "
           "\"demo\"\n}\n```\n";
}

// Terraform answers in the shapes users meet: only the providers the code uses are required,
// repeated code is checked once, and the reasons name what is missing.
TEST(InfraAnswerEngineVerdicts, RealisticTerraformAnswers) {
    testing::LoopbackListener listener;
    TempFolder plugins;
    const ScopedVariable pluginDir("TF_PLUGIN_DIR", plugins.path().string());
    const std::string terraformVariablesOnly = answerFile("terraform-variables-misspelt-reference");
    const std::string fixed =
        replacedAll(terraformVariablesOnly, "var.enviroment", "var.environment");
    struct Case {
        std::string name;
        std::string question, answer;
        std::string label;
        int replies;
    };
    const Case cases[] = {
        {"variables only, with a misspelt name: found, then rewritten", "terraform 변수 예시",
         terraformVariablesOnly, "terraform validate 통과 · 1회 고침", 2},
        {"another cloud's provider", "terraform으로 gcs 버킷", answerFile("terraform-gcs-bucket"),
         "검증 못 함 · 이 PC에 Terraform 공급자가 없어요(hashicorp/google)", 1},
        {"steps, then the whole code", "terraform 단계별 예시",
         answerFile("terraform-steps-then-whole-code"), "terraform validate 통과", 1},
        {"a registry host with a port", "terraform 사내 공급자",
         terraformPortRegistry(listener.address()),
         "검증 못 함 · 이 PC에 Terraform 공급자가 없어요(" + listener.address() + "/acme/acme)", 1},
        {"a module folder the answer shows", "terraform 모듈 나누기",
         answerFile("terraform-module-folder-shown"),
         "검증 못 함 · Terraform 모듈 폴더는 따로 검사하지 않아요(./modules/net)", 1},
    };
    for (const Case& c : cases) {
        const auto asked = askWith({.terraform = true}, c.name, c.question, c.answer, fixed);
        if (!asked) continue;
        const VerdictAnswer& answered = *asked;
        ASSERT_TRUE(answered.verdict.has_value()) << c.name;
        EXPECT_EQ(answered.verdict->label(), c.label) << c.name;
        EXPECT_EQ(answered.replies, c.replies) << c.name;
    }
    EXPECT_EQ(listener.connections(), 0);
}

// Code of another kind than the question's is checked by its own tool, never left behind a pass
// of the domain's tools; the progress text names the tools that run.
TEST(InfraAnswerEngineVerdicts, CodeOfAnotherKindIsCheckedToo) {
    TempFolder plugins;
    const ScopedVariable pluginDir("TF_PLUGIN_DIR", plugins.path().string());
    // Its variable is misspelt; the question routes it to CI/CD.
    const std::string ghWithTerraform = answerFile("gh-secret-and-terraform-misspelt-variable");
    const std::string workflowWithGh = answerFile("workflow-deploy-with-gh-commands");
    struct Case {
        std::string name;
        Tools tools;
        std::string question, answer, rewrite;
        std::string label;
        int replies;
        std::string stage;
    };
    const Case cases[] = {
        {"gh question, Terraform block with a misspelt variable: found and rewritten",
         {.terraform = true, .gh = true},
         "gh CLI로 시크릿을 넣고 Terraform으로 이름 접두사 만들기",
         ghWithTerraform,
         replacedAll(ghWithTerraform, "var.enviroment", "var.environment"),
         "gh · terraform validate 통과 · 1회 고침",
         2,
         "gh · terraform validate로 검증하고 있어요"},
        {"gh question, the same block never fixed",
         {.terraform = true, .gh = true},
         "gh CLI로 시크릿을 넣고 Terraform으로 이름 접두사 만들기",
         ghWithTerraform,
         ghWithTerraform,
         "terraform validate 실패 · 오류 1개",
         2,
         "gh · terraform validate로 검증하고 있어요"},
        {"Terraform question with a workflow",
         {.terraform = true, .actionlint = "exit 0"},
         "terraform 변수와 검사 워크플로",
         answerFile("terraform-variable-with-workflow"),
         answerFile("terraform-variable-with-workflow"),
         "terraform validate · actionlint 통과",
         1,
         "terraform validate · actionlint로 검증하고 있어요"},
        {"gh only",
         {.gh = true},
         "gh CLI로 열린 PR 목록",
         workflowWithGh.substr(workflowWithGh.find("```bash")),
         "",
         "gh 통과",
         1,
         "gh로 검증하고 있어요"},
    };
    for (const Case& c : cases) {
        const auto asked = askWith(c.tools, c.name, c.question, c.answer, c.rewrite);
        if (!asked) continue;
        const VerdictAnswer& answered = *asked;
        ASSERT_TRUE(answered.verdict.has_value()) << c.name;
        EXPECT_EQ(answered.verdict->label(), c.label) << c.name;
        EXPECT_EQ(answered.replies, c.replies) << c.name;
        ASSERT_FALSE(answered.verifyStages.empty()) << c.name;
        EXPECT_EQ(answered.verifyStages.front(), c.stage) << c.name;
    }
}

}  // namespace
}  // namespace kovari

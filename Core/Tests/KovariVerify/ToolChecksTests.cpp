// The kubeconform, AWS CLI and CI/CD checks with stand-in tools, and the real aws where present.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "FakeTools.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/InfraVerify.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "KovariVerify/ToolVersions.hpp"
#include "SideBySideReports.hpp"
#include "Support/LoopbackListener.hpp"
#include "Support/Processes.hpp"

namespace kovari {
namespace {

using testing::FakeTool;
using testing::TempFolder;

const std::string manifest = "```yaml\napiVersion: v1\nkind: Pod\nmetadata:\n  name: p\n```\n";

std::string resource(const std::string& kind, const std::string& status, const std::string& msg) {
    return "{\"kind\": \"" + kind + "\", \"name\": \"n\", \"status\": \"" + status +
           "\", \"msg\": \"" + msg + "\"}";
}

TEST(KubeconformCheck, JudgesTheJsonReport) {
    struct Case {
        std::string name;
        std::string output;
        int code;
        ToolOutcome expected;
    };
    const std::string none = "{\"resources\": [], \"summary\": {\"valid\": 0}}";
    const std::vector<Case> cases = {
        {"valid",
         "{\"resources\": [" + resource("Pod", "statusValid", "") +
             "], \"summary\": {\"valid\": 1}}",
         0,
         {true, "", std::nullopt}},
        {"nothing valid", none, 0, {false, none, std::nullopt}},
        {"missing schema",
         "{\"resources\": [" + resource("Widget", "statusError", "could not find schema") + ", " +
             resource("Widget", "statusError", "Could Not Find Schema") + ", " +
             resource("Pod", "statusEmpty", "") + "], \"summary\": {\"valid\": 0}}",
         1,
         {false, "Widget/n: could not find schema; Widget/n: Could Not Find Schema",
          "Widget 스키마가 이 PC에 없어요"}},
        {"mixed",
         "{\"resources\": [" + resource("Widget", "statusError", "could not find schema") + ", " +
             resource("Pod", "statusInvalid", "bad") + "], \"summary\": {\"valid\": 0}}",
         1,
         {false, "Widget/n: could not find schema; Pod/n: bad", std::nullopt, 1}},
        {"no status",
         "{\"resources\": [{\"kind\": \"Pod\"}], \"summary\": {\"valid\": 1}}",
         0,
         {false, "Pod/None: None", std::nullopt, 1}},
        {"not json", "boom", 1, {false, "boom", std::nullopt}},
    };
    for (const Case& c : cases) {
        TempFolder bin;
        ToolSetup setup;
        setup.kubeconform = FakeTool(c.output, "", c.code).write(bin.path(), "kubeconform");
        setup.kubeconformCache = bin / "cache";
        setup.k8sVersion = "1.34.0";
        Graders graders(CodeAnswer(manifest), setup);
        EXPECT_EQ(graders.kubeconform(), c.expected) << c.name;
    }
}

TEST(KubeconformCheck, PassesTwelveOrFourteenArguments) {
    TempFolder bin;
    ToolSetup setup;
    setup.kubeconform = FakeTool("{}").write(bin.path(), "kubeconform");
    setup.kubeconformCache = bin / "cache";
    setup.k8sVersion = "1.34.0";
    Graders(CodeAnswer(manifest), setup).kubeconform();
    setup.crdSchemas = "/crds";
    Graders(CodeAnswer(manifest), setup).kubeconform();
    auto runs = testing::runsOf(bin / "kubeconform.log");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size() + 1, 12u);  // the program itself is the first entry
    EXPECT_EQ(runs[1].size() + 1, 14u);
    EXPECT_EQ(runs[1][11], "/crds/{{.Group}}/{{.ResourceKind}}_{{.ResourceAPIVersion}}.json");
    EXPECT_TRUE(std::filesystem::is_directory(bin / "cache"));
}

TEST(HelmCheck, ChecksEachHelmLineOnce) {
    const std::string folder = std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins";
    ToolSetup setup;
    setup.helm = folder + "/helm";
    setup.toolPath = "/usr/bin:/bin";
    Graders graders(
        CodeAnswer("```bash\nhelm version\nhelm version\nhelm\nhelm install x c --bad\n```"),
        setup);
    const auto& checked = graders.helmChecked();
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_TRUE(checked[0].outcome.ok);
    EXPECT_EQ(checked[1].outcome.message, "unknown flag --bad for `helm install`");
}

// A stand-in aws that records its arguments and its environment. Its lines run one at a time, so
// that the runs' records in the shared log read in order.
class AwsCheckTest : public ::testing::Test {
protected:
    AwsCheckTest() { setup.runsAtOnce = 1; }

    std::vector<AwsChecked> run(const std::string& answer, const FakeTool& tool) {
        setup.aws = FakeTool(tool.stdoutText, tool.stderrText, tool.code,
                             "env > " + testing::shQuoted(bin / "env.txt") + "; ls -R > " +
                                 testing::shQuoted(bin / "files.txt") + "\n" + tool.extra)
                        .write(bin.path(), "aws");
        setup.toolPath = "/usr/bin:/bin";
        Graders graders(CodeAnswer(answer), setup);
        return graders.awsChecked();
    }
    std::vector<std::vector<std::string>> runs() { return testing::runsOf(bin / "aws.log"); }

    TempFolder bin;
    ToolSetup setup;
};

// Lines that are never run were recorded as fine, so a wrong `aws configure` line beside a checked
// one read "AWS CLI 통과". They are now unchecked with their reason; `configure` lines that work
// offline run, against the throwaway config and credentials files of their own folder only.
TEST_F(AwsCheckTest, LeavesLocalCommandsUncheckedAndConfiguresOnlyItsOwnFiles) {
    const std::string local = "로그인·도움말처럼 이 PC에서만 쓰는 명령이라 실행해 보지 않았어요";
    const std::string asks = "값을 하나씩 물어 보는 명령이라 실행해 보지 않았어요";
    struct Case {
        std::string command;
        std::optional<std::string> unchecked;  // none: the line ran
    };
    const Case cases[] = {
        {"aws sso login", local},
        {"aws s3 help", local},
        {"aws configure", asks},
        {"aws configure --profile dev", asks},
        {"aws configure sso", asks},
        {"aws configure set region ap-northeast-2", std::nullopt},
        {"aws configure list", std::nullopt},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(bin / "aws.log");
        auto checked = run("```bash\n" + c.command + "\n```\n",
                           {"", "Could not connect to the endpoint URL", 255});
        ASSERT_EQ(checked.size(), 1u) << c.command;
        EXPECT_EQ(checked[0].outcome.unavailable, c.unchecked) << c.command;
        EXPECT_EQ(checked[0].outcome.ok, !c.unchecked) << c.command;
        EXPECT_EQ(std::filesystem::exists(bin / "aws.log"), !c.unchecked) << c.command;
        if (c.unchecked) continue;
        // Both files the CLI reads and writes are in the folder of this run.
        const std::string log = testing::readFile(bin / "aws.log");
        std::string folder = log.substr(log.rfind("-- ") + 3);
        folder.pop_back();  // the line feed
        const std::string env = testing::readFile(bin / "env.txt");
        for (const std::string name : {"AWS_CONFIG_FILE=", "AWS_SHARED_CREDENTIALS_FILE="}) {
            const auto at = env.find("\n" + name);
            ASSERT_NE(at, std::string::npos) << name;
            const std::string path =
                env.substr(at + 1 + name.size(), env.find('\n', at + 1) - at - 1 - name.size());
            EXPECT_TRUE(path.starts_with(folder + "/")) << path;
        }
    }
}

// A NUL byte in a command line reached the launcher, whose "Invalid argument" and this machine's
// path to the tool became the failure sent to the model. Such a line is not run.
TEST_F(AwsCheckTest, NeverRunsALineHoldingANulByte) {
    auto checked = run(std::string("```bash\naws s3 ls s3://a") + '\0' + "b\n```\n",
                       {"", "Could not connect to the endpoint URL", 255});
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_EQ(checked[0].outcome,
              (ToolOutcome{false, "", "명령에 NUL 문자가 들어 있어서 실행하지 않았어요"}));
    EXPECT_FALSE(std::filesystem::exists(bin / "aws.log"));
}

TEST_F(AwsCheckTest, RewritesTheArguments) {
    run("```json\n{\"k\": 1}\n```\n```bash\naws s3 ls --profile prod --endpoint-url http://x\n"
        "aws s3 ls --profile=prod --source-region us-east-1\naws lambda invoke --payload "
        "file://event.json --cli-input-json file:///tmp/in.json out\naws s3 ls --profile\n```",
        {"", "Could not connect to the endpoint URL", 255});
    auto calls = runs();
    ASSERT_EQ(calls.size(), 4u);
    const std::vector<std::string> added = {"--endpoint-url",        "http://127.0.0.1:9",
                                            "--cli-connect-timeout", "1",
                                            "--cli-read-timeout",    "1"};
    std::vector<std::string> plain = {"s3", "ls"};
    plain.insert(plain.end(), added.begin(), added.end());
    EXPECT_EQ(calls[0], plain);
    EXPECT_EQ(calls[1], plain);
    EXPECT_EQ(calls[2][3], "file://event.json");
    EXPECT_EQ(calls[2][5], "file://tmp/in.json");
    EXPECT_EQ(calls[3], plain);
}

// Only aws's global options are the answer's settings, wherever they stand: ec2 copy-image failed
// "the following arguments are required: --source-region" when its own option was left out as if
// it were global, and a --profile before the service was read as the service.
TEST_F(AwsCheckTest, LeavesOutOnlyGlobalOptions) {
    run("```bash\naws --profile dev --region us-east-1 s3 ls\n"
        "aws ec2 copy-image --source-region us-east-1 --source-image-id ami-1 --name n\n"
        "aws s3 sync s3://a s3://b --source-region us-east-1\n```",
        {"", "Could not connect to the endpoint URL", 255});
    const std::vector<std::string> added = {"--endpoint-url",        "http://127.0.0.1:9",
                                            "--cli-connect-timeout", "1",
                                            "--cli-read-timeout",    "1"};
    std::vector<std::vector<std::string>> expected = {
        {"--region", "us-east-1", "s3", "ls"},
        {"ec2", "copy-image", "--source-region", "us-east-1", "--source-image-id", "ami-1",
         "--name", "n"},
        {"s3", "sync", "s3://a", "s3://b"}};
    for (auto& call : expected) call.insert(call.end(), added.begin(), added.end());
    EXPECT_EQ(runs(), expected);
}

TEST_F(AwsCheckTest, WritesFileArgumentsInsideTheFolder) {
    run("```json\n{\"k\": 1}\n```\n```bash\naws lambda invoke --payload file://../x.json "
        "--zip fileb://C:\\\\up\\\\f.zip out\n```",
        {"", "Could not connect to the endpoint URL", 255});
    auto calls = runs();
    ASSERT_EQ(calls.size(), 1u);
    // A path that would leave the folder is written, and passed, inside it.
    EXPECT_EQ(calls[0][3], "file://_/x.json");
    EXPECT_EQ(calls[0][5], "fileb://C_/up/f.zip");
    std::string files = testing::readFile(bin / "files.txt");
    EXPECT_NE(files.find("x.json"), std::string::npos);
    EXPECT_NE(files.find("f.zip"), std::string::npos);
}

TEST_F(AwsCheckTest, KeepsRequestsOnThisMachine) {
    run("```bash\naws iam create-policy --policy-document https://example.com/p.json\n```",
        {"", "Could not connect to the endpoint URL", 255});
    std::string env = testing::readFile(bin / "env.txt");
    EXPECT_NE(env.find("AWS_ACCESS_KEY_ID=EXAMPLEDUMMYKEYID7Q2"), std::string::npos);
    EXPECT_NE(env.find("HTTPS_PROXY=http://127.0.0.1:9"), std::string::npos);
    std::string::size_type at = env.find("AWS_CONFIG_FILE=");
    ASSERT_NE(at, std::string::npos);
    std::string config = env.substr(at + 16, env.find('\n', at) - at - 16);
    EXPECT_EQ(config.substr(config.rfind('/') + 1), "aws-config");
}

TEST_F(AwsCheckTest, JudgesTheOutput) {
    struct Case {
        std::string command;
        std::string output;
        bool ok;
    };
    const std::string p = "1700000000000";
    const std::vector<Case> cases = {
        {"aws s3 ls", "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"", true},
        {"aws s3 ls", "Invalid choice: 'lss'\nCould not connect to the endpoint URL", false},
        {"aws s3 lss", "aws: error: argument operation: Invalid choice", false},
        {"aws iam get-role --role-name " + p,
         "Parameter validation failed:\nInvalid value for parameter RoleName: " + p, true},
        {"aws iam get-role --role-name " + p,
         "Parameter validation failed:\nInvalid value for parameter RoleName: " + p +
             "\nMissing required parameter in input: \"X\"",
         false},
        {"aws iam get-role --role-name " + p, "Parameter validation failed:\nusage: aws", false},
    };
    for (const Case& c : cases) {
        auto checked = run("```bash\n" + c.command + "\n```", {"", c.output, 252});
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_EQ(checked[0].outcome.ok, c.ok) << c.output;
        EXPECT_EQ(checked[0].outcome.message, c.output);
    }
}

// The kept end of a long output began in the middle of a word ("eters] aws: error: …").
TEST_F(AwsCheckTest, KeepsTheEndOfALongOutputFromALineStart) {
    const std::string usage = "usage: aws [options] " + std::string(700, 'x') + " [parameters]";
    const std::string error = "aws: error: argument operation: Invalid choice";
    struct Case {
        std::string output, message;
    };
    const Case cases[] = {
        {usage + "\n" + error, error},
        {"short\nUnknown options: --x", "short\nUnknown options: --x"},
        {std::string(700, 'y'), std::string(600, 'y')},  // no line break to start at
    };
    for (const Case& c : cases) {
        auto checked = run("```bash\naws s3 lss\n```", {"", c.output, 252});
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_EQ(checked[0].outcome.message, c.message);
    }
}

// An option the fallback list does not know, before the operation: only the installed CLI's own
// list tells whether it takes a value, so `aws help` is asked (here it answers nothing useful, and
// the fallback list reads the line).
TEST_F(AwsCheckTest, AsksTheCliForItsGlobalOptionsOnlyWhereTheListDoesNotKnowOne) {
    run("```bash\naws --profile dev s3 ls\n```",
        {"", "Could not connect to the endpoint URL", 255});
    for (const auto& call : runs()) EXPECT_NE(call, std::vector<std::string>{"help"});
    std::filesystem::remove(bin / "aws.log");
    run("```bash\naws --brand-new-option s3 ls\n```",
        {"", "Could not connect to the endpoint URL", 255});
    const auto calls = runs();
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"help"}), calls.end());
}

// A refused service or operation showed the last 600 characters of the list of valid choices,
// not the sentence that said what was wrong.
TEST_F(AwsCheckTest, ShowsTheSentenceOfARefusal) {
    std::string services;
    for (int i = 0; i < 200; ++i)
        services +=
            "service" + std::to_string(i) + "            | other" + std::to_string(i) + "\n";
    const std::string usage =
        "usage: aws [options] <command> <subcommand> [parameters]\n"
        "To see help text, you can run:\n\n  aws help\n";
    struct Case {
        std::string output, message;
    };
    const Case cases[] = {
        {usage + "aws: error: argument command: Invalid choice, valid choices are:\n\n" + services,
         "aws: error: argument command: Invalid choice, valid choices are:\n(400 choices)"},
        {usage + "aws: error: argument subcommand: Invalid choice, valid choices are:\n\n"
                 "ls    | website\ncp    | mv\npresign\n\n\nInvalid choice: 'lss', maybe you "
                 "meant:\n\n  * ls\n",
         "aws: error: argument subcommand: Invalid choice, valid choices are:\n"
         "ls | website | cp | mv | presign\nInvalid choice: 'lss', maybe you meant:\n* ls"},
        {usage + "aws: error: the following arguments are required: --name\n",
         "aws: error: the following arguments are required: --name"},
    };
    for (const Case& c : cases) {
        auto checked = run("```bash\naws s3 lss\n```", {"", c.output, 252});
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_FALSE(checked[0].outcome.ok);
        EXPECT_EQ(checked[0].outcome.message, c.message);
    }
}

// Every .json path got the answer's first JSON block, so a task definition read the trust policy
// and failed; a template or body path that no block gave failed as "Invalid template path".
TEST_F(AwsCheckTest, GivesEachLocalFileTheBlockNamedForIt) {
    const std::string answer =
        "신뢰 정책은 `trust-policy.json`으로 저장합니다.\n```json\n{\"Version\": "
        "\"2012-10-17\"}\n```\n\n```json title=\"taskdef.json\"\n{\"family\": \"web\"}\n```\n\n"
        "```json\n// params.json\n{\"k\": 1}\n```\n\n```bash\naws iam create-role --role-name r "
        "--assume-role-policy-document file://trust-policy.json\naws ecs register-task-definition "
        "--cli-input-json file://./ecs/taskdef.json\naws lambda invoke --function-name f "
        "--payload file://params.json out.json\naws cloudformation deploy --template-file "
        "template.yaml --stack-name s\naws s3api put-object --bucket b --key i "
        "--body=index.html\n```";
    const std::string listing =
        "for f in $(find . -type f ! -name aws-config | sort); do printf '%s=' \"$f\"; tr -d "
        "'\\n' < \"$f\"; echo; done >> " +
        testing::shQuoted(bin / "contents.txt");
    setup.aws = FakeTool("", "Could not connect to the endpoint URL", 255, listing)
                    .write(bin.path(), "aws");
    setup.toolPath = "/usr/bin:/bin";
    Graders graders(CodeAnswer(answer), setup);
    const std::vector<AwsChecked>& checked = graders.awsChecked();
    for (const AwsChecked& entry : checked)
        EXPECT_EQ(entry.outcome.unavailable, std::nullopt) << entry.outcome.message;
    // A block read as the whole input of a command is checked with it.
    ASSERT_EQ(checked.size(), 5u);
    EXPECT_EQ(checked[1].inputs, std::vector<std::string>{"{\"family\": \"web\"}\n"});
    EXPECT_TRUE(checked[0].inputs.empty());
    const std::string contents = testing::readFile(bin / "contents.txt");
    for (const char* file :
         {"./trust-policy.json={\"Version\": \"2012-10-17\"}\n",
          "./ecs/taskdef.json={\"family\": \"web\"}\n", "./params.json={\"k\": 1}\n",
          "./template.yaml={}\n", "./index.html={}\n"})
        EXPECT_NE(contents.find(file), std::string::npos) << file << " in\n" << contents;
}

// `aws deploy push --source .` read an empty folder: the appspec.yml the answer shows was missing,
// and the CLI's message named the check's own folder (/tmp/kovari-<uid>/kovari-verify-<id>/…),
// which reached the user and the rewrite request.
TEST_F(AwsCheckTest, FindsTheFilesTheAnswerShowsAndNamesThemInItsFolder) {
    const std::string answer =
        "`appspec.yml`\n```yaml\nversion: 0.0\nos: linux\n```\n\n```bash\naws deploy push "
        "--application-name a --s3-location s3://b/a.zip --source .\n```\n";
    const std::vector<AwsChecked> checked =
        run(answer, FakeTool("", "", 255,
                             "if [ -f appspec.yml ]; then echo \"Failed to connect to proxy URL: "
                             "$PWD/appspec.yml\" >&2; else echo \"$PWD/appspec.yml was not found\" "
                             ">&2; fi"));
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_TRUE(checked[0].outcome.ok) << checked[0].outcome.message;
    EXPECT_EQ(checked[0].outcome.message, "Failed to connect to proxy URL: appspec.yml");

    const std::vector<AwsChecked> without =
        run("```bash\naws deploy push --application-name a --s3-location s3://b/a.zip --source "
            ".\n```\n",
            FakeTool("", "", 255, "echo \"$PWD/appspec.yml was not found; in $PWD\" >&2"));
    ASSERT_EQ(without.size(), 1u);
    EXPECT_FALSE(without[0].outcome.ok);
    EXPECT_EQ(without[0].outcome.message, "appspec.yml was not found; in .");
}

TEST_F(AwsCheckTest, JudgesFilesAndPlugInsThatAreNotTheAnswers) {
    struct Case {
        std::string command, output;
        ToolOutcome expected;
    };
    const std::string validation =
        "Parameter validation failed:\nMissing required parameter in input: \"family\"";
    const std::string plugin =
        "SessionManagerPlugin is not found. Please refer to SessionManager Documentation here: "
        "http://docs.aws.amazon.com/console/systems-manager/session-manager-plugin-not-found";
    const std::string choice = "aws: error: argument operation: Invalid choice";
    const Case cases[] = {
        // A file the answer names without giving it: what failed may be the stand-in content.
        {"aws ecs register-task-definition --cli-input-json file://taskdef.json",
         validation,
         {false, validation, "답에 내용이 없는 파일은 검사하지 못해요(taskdef.json)"}},
        // The command itself is wrong whatever the file holds.
        {"aws ecs register-task-definitio --cli-input-json file://taskdef.json",
         choice,
         {false, choice, std::nullopt}},
        {"aws ecs execute-command --cluster c --task t --interactive --command sh",
         plugin,
         {false, plugin, "AWS Session Manager 플러그인이 설치돼 있지 않아요"}},
        {"aws ecs list-tasks --cluster c", validation, {false, validation, std::nullopt}},
    };
    for (const Case& c : cases) {
        auto checked = run("```bash\n" + c.command + "\n```", {"", c.output, 255});
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_EQ(checked[0].outcome, c.expected) << c.command;
    }
}

// Answers are written for AWS CLI v2. A v1 CLI once failed them for v2's own global options and
// commands: on v1 those options are left out of the run and v2's commands are not run; on v2
// the line runs as written.
TEST_F(AwsCheckTest, LeavesToVersion2WhatOnlyVersion2Has) {
    struct Case {
        std::string version, command;
        std::vector<std::string> ran;  // the line's run before the added endpoint options
        std::optional<std::string> unchecked;
    };
    const std::string v1 = "aws-cli/1.44.0 Python/3.11.2 Linux/6.1 botocore/1.36.0";
    const std::string v2 = "aws-cli/2.31.4 Python/3.13.7 Linux/6.1 exe/x86_64.debian.12";
    const std::string v2Only = "설치된 AWS CLI가 v1이라 v2에만 있는 명령은 검사하지 못해요";
    const Case cases[] = {
        {v1,
         "aws lambda invoke --function-name f --cli-binary-format raw-in-base64-out --payload "
         "'{}' out.json --no-cli-pager",
         {"lambda", "invoke", "--function-name", "f", "--payload", "{}", "out.json"},
         std::nullopt},
        {v1,
         "aws ec2 describe-vpcs --output yaml --cli-binary-format=base64",
         {"ec2", "describe-vpcs", "--output", "json"},
         std::nullopt},
        {v1,
         "aws ec2 describe-vpcs --output=yaml-stream",
         {"ec2", "describe-vpcs", "--output", "json"},
         std::nullopt},
        // A value v2 would refuse stays for v1 to refuse.
        {v1,
         "aws s3 ls --cli-binary-format bogus",
         {"s3", "ls", "--cli-binary-format", "bogus"},
         std::nullopt},
        {v1, "aws logs tail /aws/lambda/f --follow", {}, v2Only},
        {v1, "aws ddb select my-table", {}, v2Only},
        {v1, "aws ecs register-task-definition --cli-input-yaml file://task.yaml", {}, v2Only},
        {v2,
         "aws ec2 describe-vpcs --output yaml --no-cli-pager",
         {"ec2", "describe-vpcs", "--output", "yaml", "--no-cli-pager"},
         std::nullopt},
        {v2, "aws logs tail /aws/lambda/f", {"logs", "tail", "/aws/lambda/f"}, std::nullopt},
    };
    for (const Case& c : cases) {
        ToolVersions::reset();  // the probe's answer is kept per label for the process
        std::filesystem::remove(bin / "aws.log");
        const std::string version =
            "[ \"$1\" = --version ] && { echo " + testing::shQuoted(c.version) + "; exit 0; }";
        auto checked = run("```bash\n" + c.command + "\n```",
                           {"", "Could not connect to the endpoint URL", 255, version});
        ASSERT_EQ(checked.size(), 1u) << c.command;
        EXPECT_EQ(checked[0].outcome.unavailable, c.unchecked) << c.command;
        EXPECT_EQ(checked[0].outcome.ok, !c.unchecked) << c.command;
        std::vector<std::vector<std::string>> lines;
        for (auto& call : runs())
            if (call.front() != "--version")
                lines.emplace_back(call.begin(), call.end() - 6);  // the endpoint options
        EXPECT_EQ(lines, c.ran.empty() ? decltype(lines){} : decltype(lines){c.ran}) << c.command;
    }
    ToolVersions::reset();
}

// A few lines of functions calling each other expanded into thousands of aws runs (hours).
TEST_F(AwsCheckTest, ChecksAtMostTheLimitOfCommandLines) {
    std::string calls;
    for (char c = 'a'; c <= 'j'; ++c) calls += std::string("  f \"$1") + c + "\"\n";
    const std::string answer = "```bash\nf() {\n  aws s3 ls \"s3://b-$1\"\n}\ng() {\n" + calls +
                               "}\nh() {\n" + replacedAll(calls, "f ", "g ") +
                               "}\nh x\nh x\naws s3 ls s3://b-xaa\n```";
    ASSERT_GT(CodeAnswer(answer).aws().size(), Graders::maxCommandsPerBlock);
    setup.aws = FakeTool("", "Could not connect to the endpoint URL", 255).write(bin.path(), "aws");
    setup.toolPath = "/usr/bin:/bin";
    InfraVerify::Report report = InfraVerify::report(answer, "awscli", nullptr, setup);
    EXPECT_EQ(runs().size(), Graders::maxCommandsPerBlock);
    // The lines past the limit are named as not checked, never as passed.
    EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::passed("AWS CLI", "일부 명령"));
    EXPECT_EQ(report.gaps(), std::vector<std::string>{std::string(Graders::tooManyCommands)});

    // Several blocks each within the block's limit: the answer's limit holds over all of them.
    std::string block = "```bash\n";
    for (int i = 0; i < 20; ++i) block += "aws s3 ls s3://b-" + std::to_string(i) + "-BLOCK\n";
    block += "```\n";
    std::string blocks;
    for (const char* name : {"one", "two", "three"}) blocks += replacedAll(block, "BLOCK", name);
    std::filesystem::remove(bin / "aws.log");
    report = InfraVerify::report(blocks, "cicd", nullptr, setup);
    EXPECT_EQ(runs().size(), Graders::maxCommandsPerAnswer);
    EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::passed("AWS CLI", "일부 명령"));
}

// The lines of one command-line check run side by side; what they give must not depend on it.
// A stand-in aws judges its line by its words, and the first line waits (a bounded while) for the
// second to start, so that runs side by side end out of order.
TEST(CommandLinesSideBySide, GiveTheReportOfOneLineAfterAnother) {
    const std::string standins =
        std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins";
    TempFolder bin;
    ToolSetup setup;
    const std::string second = testing::shQuoted((bin / "second-started").string());
    setup.aws = testing::writeScript(
        bin.path(), "aws",
        "case \"$*\" in\n"
        "*first*) i=0; while [ ! -e " +
            second +
            " ] && [ $i -lt 20 ]; do sleep 0.05; "
            "i=$((i+1)); done;;\n"
            "*second*) : > " +
            second +
            ";;\n"
            "esac\n"
            "case \"$*\" in\n"
            "*lss*) echo 'aws: error: argument operation: Invalid choice' >&2; exit 252;;\n"
            "*cli-input-json*) echo 'Parameter validation failed:' >&2; "
            "echo 'Missing required parameter in input: \"Name\"' >&2; exit 252;;\n"
            "*) echo 'Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"' >&2; exit "
            "255;;\n"
            "esac");
    setup.helm = standins + "/helm";
    setup.gh = standins + "/gh";
    setup.docker = standins + "/docker";
    setup.toolPath = "/usr/bin:/bin";
    std::string many = "```bash\n";
    for (int i = 0; i < 30; ++i) many += "aws s3 ls s3://b-" + std::to_string(i) + "\n";
    many += "aws s3 lss\n```\n";
    struct Case {
        std::string answer, domain;
    };
    const Case cases[] = {
        {"```bash\naws s3 ls s3://first\naws s3 lss s3://second\naws iam list-roles\n"
         "aws s3 ls s3://first\naws sso login\naws configure set region us-east-1\n"
         "aws sts get-caller-identity\n```\n",
         "awscli"},
        {"```json\n{\"k\": 1}\n```\n```bash\naws ecs register-task-definition --cli-input-json "
         "file://task.json\naws s3 ls s3://second\naws s3 cp file://first.txt s3://b/x\n```\n"
         "```bash\naws s3 lss\n```\n",
         "awscli"},
        {many, "awscli"},
        {manifest + "```bash\nhelm version\nhelm install x c --bad\nhelm list\n"
                    "helm install y c --bad2\n```\n",
         "k8s"},
        {"```bash\ngh pr list\ngh pr create --bad\ndocker ps -a\ndocker run --nope x\n"
         "aws s3 ls s3://first\naws s3 lss s3://second\n```\n",
         "cicd"},
    };
    for (const Case& c : cases)
        testing::expectSameSideBySide(c.answer, c.domain, setup, [&](bool) {
            std::filesystem::remove(bin / "second-started");
        });
}

// A stop while several lines run side by side ends every one of them at once, and no further line
// starts. The stand-in records its start, then hangs.
TEST(CommandLinesSideBySide, AStopEndsEveryRun) {
    TempFolder bin;
    const std::filesystem::path started = bin / "started";
    ToolSetup setup;
    setup.aws = testing::writeScript(
        bin.path(), "aws",
        "echo $$ >> " + testing::shQuoted(started.string()) + "\nexec sleep 600");
    setup.toolPath = "/usr/bin:/bin";
    setup.runsAtOnce = 3;
    std::string answer = "```bash\n";
    for (int i = 0; i < 5; ++i) answer += "aws s3 ls s3://b-" + std::to_string(i) + "\n";
    answer += "```\n";
    std::stop_source stop;
    InfraVerify::Report report;
    std::thread verifying(
        [&] { report = InfraVerify::report(answer, "awscli", nullptr, setup, stop.get_token()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (testing::lineCount(started) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(testing::lineCount(started), 3u);
    stop.request_stop();
    verifying.join();
    EXPECT_TRUE(report.checks.empty());
    EXPECT_EQ(testing::lineCount(started), 3u);  // no line started after the stop
    std::stringstream pids(testing::readFile(started));
    for (pid_t pid; pids >> pid;)
        EXPECT_FALSE(testing::runsCommand(pid, "sleep")) << pid << " still runs";
}

TEST(AwsCheck, RunsTheRealAwsCli) {
    ToolSetup setup = ToolSetup::current();
    if (!setup.aws) GTEST_SKIP() << "aws is not installed on this machine";
    const ToolRunner::ScopedTimeLimitScale anyLoad(testing::realToolTimeScale);
    Graders graders(CodeAnswer("```bash\naws s3 ls\naws s3 lss\n```"), setup);
    const auto& checked = graders.awsChecked();
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_TRUE(checked[0].outcome.ok) << checked[0].outcome.message;
    EXPECT_FALSE(checked[1].outcome.ok) << checked[1].outcome.message;
}

// With the real CLI: a `configure` line is judged by the CLI itself, offline; v2's own
// `configure` commands are not checked by v1. Under load aws v1 took past its limit for a line,
// which left it unchecked with an empty message: the limit is scaled as for the other real-CLI
// tests, and a failure prints why the line was not checked.
TEST(AwsCheck, JudgesConfigureLinesWithTheRealCli) {
    ToolSetup setup = ToolSetup::current();
    if (!setup.aws) GTEST_SKIP() << "aws is not installed on this machine";
    const ToolRunner::ScopedTimeLimitScale anyLoad(testing::realToolTimeScale);
    Graders graders(CodeAnswer("```bash\naws configure set region=ap-northeast-2\n"
                               "aws configure set region ap-northeast-2 --profile dev\n"
                               "aws configure get region\naws configure export-credentials\n```"),
                    setup);
    const auto& checked = graders.awsChecked();
    ASSERT_EQ(checked.size(), 4u);
    const auto why = [&](std::size_t i) {
        return checked[i].outcome.message + " / " + checked[i].outcome.unavailable.value_or("");
    };
    EXPECT_FALSE(checked[0].outcome.ok || checked[0].outcome.unavailable) << why(0);
    EXPECT_TRUE(checked[1].outcome.ok) << why(1);
    EXPECT_TRUE(checked[2].outcome.ok) << why(2);
    if (ToolVersions::describe("AWS CLI", setup).value_or("").starts_with("AWS CLI 1.")) {
        EXPECT_TRUE(checked[3].outcome.unavailable) << why(3);
    }
}

// The installed CLI follows http(s) parameter values by default; the check must not fetch them.
TEST(AwsCheck, NeverFetchesUrlParameters) {
    ToolSetup setup = ToolSetup::current();
    if (!setup.aws) GTEST_SKIP() << "aws is not installed on this machine";
    const ToolRunner::ScopedTimeLimitScale anyLoad(testing::realToolTimeScale);
    testing::LoopbackListener listener;
    const std::string url = "http://" + listener.address() + "/policy.json";
    Graders graders(CodeAnswer("```bash\naws iam create-policy --policy-name p --policy-document " +
                               url + "\n```"),
                    setup);
    const auto& checked = graders.awsChecked();
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_TRUE(checked[0].outcome.ok) << checked[0].outcome.message;
    EXPECT_EQ(listener.connections(), 0) << "the check fetched " << url;
}

TEST(CicdChecks, WritesComposeFilesAndTheirNeeds) {
    TempFolder bin;
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.docker = FakeTool("", "", 0,
                            "env > " + testing::shQuoted(bin / "env.txt") + "; find . > " +
                                testing::shQuoted(bin / "files.txt"))
                       .write(bin.path(), "docker");
    const std::string file =
        "services:\n  web:\n    image: app:${TAG}\n    ports: [\"$PORT:80\"]\n    user: ${HOME}\n"
        "    env_file: [./app.env, /etc/app.env, \"${ENV_FILE}\", ../shared.env, C:\\\\x.env]\n"
        "    environment: [\"${DOCKER_HOST}\", \"${LD_PRELOAD}\"]\n";
    std::string answer = "docker-compose.yml\n```yaml\n" + file +
                         "```\ndocker-compose.yml\n```yaml\n" + file + "```\n```yaml\n" + file +
                         "```\n```yaml\n" + file + "```\n";
    Graders graders(CodeAnswer(answer), setup);
    EXPECT_TRUE(graders.composeConfig().ok);
    auto runs = testing::runsOf(bin / "docker.log");
    ASSERT_EQ(runs.size(), 2u);  // whether Compose is there, then the check
    EXPECT_EQ(runs[0], (std::vector<std::string>{"compose", "version"}));
    runs.erase(runs.begin());
    std::vector<std::string> names;
    for (std::size_t i = 0; i + 1 < runs[0].size(); ++i)
        if (runs[0][i] == "-f") names.push_back(runs[0][i + 1]);
    EXPECT_EQ(names, (std::vector<std::string>{"docker-compose.yml", "xdocker-compose.yml",
                                               "compose.2.yaml", "compose.3.yaml"}));
    std::string files = testing::readFile(bin / "files.txt");
    EXPECT_NE(files.find("./app.env"), std::string::npos);
    EXPECT_NE(files.find("./_/shared.env"), std::string::npos);
    EXPECT_EQ(files.find("x.env"), std::string::npos);
    std::string env = testing::readFile(bin / "env.txt");
    EXPECT_NE(env.find("TAG=1\n"), std::string::npos);
    EXPECT_NE(env.find("PORT=1\n"), std::string::npos);
    EXPECT_EQ(env.find("HOME=1\n"), std::string::npos);
    // Names that would change how docker itself runs are left alone.
    EXPECT_EQ(env.find("DOCKER_HOST=1"), std::string::npos);
    EXPECT_EQ(env.find("LD_PRELOAD=1"), std::string::npos);
}

// A docker without its Compose plug-in rejects the Compose flags ("unknown flag:
// --project-directory", exit 125); a valid file was shown as failing.
TEST(CicdChecks, ReportsAMissingComposePlugin) {
    for (const FakeTool& docker : {FakeTool("", "docker: 'compose' is not a docker command.", 1),
                                   FakeTool("", "unknown flag: --project-directory", 125)}) {
        TempFolder bin;
        ToolSetup setup;
        setup.docker = docker.write(bin.path(), "docker");
        Graders graders(CodeAnswer("```yaml\nservices: {}\n```"), setup);
        EXPECT_EQ(graders.composeConfig(),
                  (ToolOutcome{false, "", "Docker Compose가 설치돼 있지 않아요"}));
        EXPECT_EQ(testing::runsOf(bin / "docker.log"),
                  (std::vector<std::vector<std::string>>{{"compose", "version"}}));
    }
}

TEST(CicdChecks, RunsHadolintPerDockerfile) {
    TempFolder bin;
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.hadolint = testing::writeScript(
        bin.path(), "hadolint",
        "echo \"$PWD\" >> " + testing::shQuoted(bin / "runs.txt") +
            "\ngrep -q bad Dockerfile && { echo 'DL3000 error'; exit 1; }\nexit 0");
    Graders graders(CodeAnswer("```dockerfile\nFROM a\nRUN bad\n```\n```dockerfile\nFROM b\n```"),
                    setup);
    EXPECT_EQ(graders.hadolint(),
              (ToolOutcome{false, "DL3000 error", std::nullopt, 1, {"FROM a\nRUN bad\n"}}));
    std::string runs = testing::readFile(bin / "runs.txt");
    EXPECT_NE(runs.find("/docker-1\n"), std::string::npos);
    EXPECT_NE(runs.find("/docker-2\n"), std::string::npos);
}

TEST(CicdChecks, SummarisesCicdCommands) {
    const std::string folder = std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins";
    TempFolder bin;
    ToolSetup setup;
    setup.gh = folder + "/gh";
    setup.docker = folder + "/docker";
    setup.toolPath = "/usr/bin:/bin";
    setup.actionlint = FakeTool("").write(bin.path(), "actionlint");
    setup.aws = FakeTool("", "Could not connect to the endpoint URL", 255).write(bin.path(), "aws");
    Graders graders(
        CodeAnswer("```yaml\non: push\njobs:\n  b:\n    steps:\n      - run: aws s3 cp a b "
                   "--recursive\n```\n```bash\ngh pr list --json foo\ngh pr list --json foo\n"
                   "docker build .\n```"),
        setup);
    const auto& checked = graders.cicdChecked();
    std::vector<std::string> kinds;
    for (const auto& entry : checked) kinds.push_back(entry.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"actionlint", "gh", "docker", "aws"}));
    EXPECT_EQ(checked[1].outcome.message,
              "`gh pr list --json foo`: --json fields ['foo'] do not exist for `gh pr list`");
    EXPECT_TRUE(checked[3].outcome.message.starts_with("`aws s3 cp`: "));
    graders.actionlint();
    EXPECT_EQ(testing::runsOf(bin / "actionlint.log").size(), 1u);  // ran once for both readers
}

TEST(InfraVerifyReport, FailsKubernetesWithKubeconformAndHelm) {
    const std::string folder = std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins";
    TempFolder bin;
    ToolSetup setup;
    setup.kubeconform = FakeTool("{\"resources\": [" + resource("Pod", "statusInvalid", "bad") +
                                     "], \"summary\": {\"valid\": 0}}",
                                 "", 1)
                            .write(bin.path(), "kubeconform");
    setup.kubeconformCache = bin / "cache";
    setup.helm = folder + "/helm";
    setup.toolPath = "/usr/bin:/bin";
    auto report = InfraVerify::report(
        manifest + "```bash\nhelm install x c --bad1\nhelm install x c --bad2\n```", "k8s", nullptr,
        setup);
    auto verdict = InfraVerify::result(report, 0);
    ASSERT_TRUE(verdict.has_value());
    const auto* failed = verdict->get<VerifyResult::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->tool, "kubeconform · helm");
    EXPECT_EQ(failed->errors, 3);
}

}  // namespace
}  // namespace kovari

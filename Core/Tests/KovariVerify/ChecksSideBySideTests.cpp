// The tool runs of every check of one answer side by side, and the bound on the runs in flight
// over every answer checked at once.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "FakeTools.hpp"
#include "KovariVerify/InfraVerify.hpp"
#include "KovariVerify/SideBySide.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "SideBySideReports.hpp"
#include "Support/Processes.hpp"

namespace kovari {
namespace {

using testing::awaitLines;
using testing::TempFolder;

const std::string standins = std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariVerify/standins";

const std::string workflow =
    "```yaml\nname: ci\non: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n"
    "      - uses: actions/checkout@v4\n      - run: aws s3 ls s3://second\n```\n";
const std::string firstDockerfile =
    "```dockerfile\n# first\nFROM python:3.12-slim\nWORKDIR app\nCOPY . .\n"
    "CMD [\"python\", \"app.py\"]\n```\n";
const std::string secondDockerfile =
    "```dockerfile\nFROM node:20-alpine\nWORKDIR /srv\nCOPY package.json .\n"
    "CMD [\"node\", \"worker.js\"]\n```\n";
const std::string deployment =
    "```yaml\napiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\nspec:\n"
    "  selector:\n    matchLabels:\n      app: web\n  template:\n    metadata:\n      labels:\n"
    "        app: web\n    spec:\n      containers:\n        - name: web\n          image: web:1\n"
    "```\n";
const std::string badPod =
    "```yaml\napiVersion: v1\nkind: Pod\nmetadata:\n  name: p\nspec:\n  containers:\n"
    "    - name: c\n      image: x\n      imagePolicy: Always\n```\n";
const std::string hcl = "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"b\"\n}\n```\n";
const std::string badHcl = "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bad = 1\n}\n```\n";

// Rows of several tools end out of order when they run side by side: the first Dockerfile's
// hadolint waits (a bounded while) for an aws line to start. Whatever ends first, the report must
// be the one of every run after another; and side by side, the rows did overlap (the rows of one
// answer ran one after another, the user waiting for the sum of their tools).
TEST(ChecksSideBySide, GiveTheReportOfOneRunAfterAnother) {
    TempFolder bin;
    const std::string together = testing::shQuoted((bin / "together").string());
    const std::string awsStarted = testing::shQuoted((bin / "aws-started").string());
    const std::string overlapped = testing::shQuoted((bin / "overlapped").string());
    ToolSetup setup;
    setup.hadolint = testing::writeScript(
        bin.path(), "hadolint",
        "if [ -e " + together + " ] && grep -q first Dockerfile; then i=0; while [ ! -e " +
            awsStarted + " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; [ -e " +
            awsStarted + " ] && : > " + overlapped + "; fi\nexec " + standins + "/hadolint \"$@\"");
    setup.aws = testing::writeScript(
        bin.path(), "aws",
        ": > " + awsStarted +
            "\ncase \"$*\" in\n"
            "*lss*) echo 'aws: error: argument operation: Invalid choice' >&2; exit 252;;\n"
            "*) echo 'Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"' >&2; exit "
            "255;;\nesac");
    setup.terraform = testing::writeScript(
        bin.path(), "terraform",
        "case \"$1\" in\ninit) exit 0;;\nesac\nif grep -q bad main.tf; then echo "
        "'{\"valid\": false, \"error_count\": 1, \"diagnostics\": [{\"severity\": \"error\", "
        "\"summary\": \"Unsupported argument\", \"detail\": \"bad is not expected here\"}]}'; "
        "exit 1; fi\necho '{\"valid\": true, \"error_count\": 0, \"diagnostics\": []}'");
    setup.kubeconform = standins + "/kubeconform";
    setup.kubeconformCache = bin / "cache";
    setup.k8sVersion = "1.34.0";
    setup.actionlint = standins + "/actionlint";
    setup.helm = standins + "/helm";
    setup.gh = standins + "/gh";
    setup.docker = standins + "/docker";
    setup.toolPath = "/usr/bin:/bin";
    const std::string lines =
        "```bash\naws s3 ls s3://first\naws s3 lss s3://second\ngh pr create --bad\n"
        "docker build -t web .\nhelm install x c --bad\nkubectl apply -f web.yaml\n```\n";
    struct Case {
        std::string answer, domain;
    };
    const Case cases[] = {
        {workflow + firstDockerfile + secondDockerfile + deployment + hcl + lines, "cicd"},
        {firstDockerfile + badPod + deployment + badHcl + lines, "k8s"},
        {badHcl + firstDockerfile + secondDockerfile + "```bash\naws s3 ls s3://b\n```\n",
         "terraform"},
        {"```bash\naws s3 lss s3://b\naws iam list-roles\n```\n" + firstDockerfile + deployment,
         "awscli"},
        // Nothing runs twice when a row has nothing to check.
        {secondDockerfile, "cicd"},
    };
    for (const Case& c : cases) {
        testing::expectSameSideBySide(c.answer, c.domain, setup, [&](bool together) {
            for (const char* marker : {"together", "aws-started", "overlapped"})
                std::filesystem::remove(bin / marker);
            if (together) testing::writeFile(bin / "together", "");
        });
        const bool awsAndFirst = c.answer.find("aws s3") != std::string::npos &&
                                 c.answer.find("# first") != std::string::npos;
        EXPECT_EQ(std::filesystem::exists(bin / "overlapped"), awsAndFirst) << c.answer;
    }
}

// A stop while the runs of several rows are in flight, and another waits for one of the shared
// slots, ends every run at once and starts no other. Each stand-in records its start, then hangs.
TEST(ChecksSideBySide, AStopEndsEveryRunOfEveryRow) {
    TempFolder bin;
    const std::filesystem::path started = bin / "started";
    ToolSetup setup;
    const std::pair<const char*, std::optional<std::string> ToolSetup::*> standIns[] = {
        {"hadolint", &ToolSetup::hadolint},
        {"aws", &ToolSetup::aws},
        {"kubeconform", &ToolSetup::kubeconform},
        {"helm", &ToolSetup::helm}};
    for (const auto& [tool, program] : standIns) {
        setup.*program =
            testing::writeScript(bin.path(), tool,
                                 "echo \"" + std::string(tool) + " $$\" >> " +
                                     testing::shQuoted(started.string()) + "\nexec sleep 600");
    }
    setup.kubeconformCache = bin / "cache";
    setup.toolPath = "/usr/bin:/bin";
    setup.runsAtOnce = 4;
    // No tool reaches its time limit while the starts are awaited: only the stop ends them.
    const ToolRunner::ScopedTimeLimitScale longer(10);
    SideBySide::Slots slots(3);
    // Four runs of four rows (hadolint, aws, kubeconform, helm): three hold the slots, the fourth
    // waits for one.
    const std::string answer =
        firstDockerfile + deployment + "```bash\naws s3 ls s3://b\nhelm install x c\n```\n";
    std::stop_source stop;
    InfraVerify::Report report;
    std::thread verifying([&] {
        report = InfraVerify::report(answer, "cicd", nullptr, setup, stop.get_token(),
                                     InfraVerify::Ending::whole, &slots);
    });
    awaitLines(started, 3);
    const std::size_t beforeStop = testing::lineCount(started);
    stop.request_stop();
    verifying.join();
    ASSERT_EQ(beforeStop, 3u);
    EXPECT_TRUE(report.checks.empty());
    std::set<std::string> tools;  // which three got a slot first may differ
    std::stringstream runs(testing::readFile(started));
    std::string tool;
    for (pid_t pid; runs >> tool >> pid;) {
        tools.insert(tool);
        EXPECT_FALSE(testing::runsCommand(pid, "sleep")) << tool << " " << pid << " still runs";
    }
    EXPECT_EQ(tools.size(), 3u);
    EXPECT_EQ(testing::lineCount(started), 3u);  // the fourth never started
}

// Several answers checked at once hold at most the shared slots' runs in flight, whatever each
// check's own width (each answer ran up to four tools, with no bound across the process). Each
// stand-in run records how many runs were in flight at its start, and waits (a bounded while) for
// one more than the bound to start.
TEST(ChecksSideBySide, RunsInFlightStayWithinTheSharedSlots) {
    TempFolder bin;
    const std::string running = testing::shQuoted((bin / "running").string());
    const std::string counts = testing::shQuoted((bin / "counts").string());
    constexpr std::size_t bound = 2;
    const std::string inFlight = "$(ls " + running + " | wc -l)";
    ToolSetup setup;
    setup.aws = testing::writeScript(
        bin.path(), "aws",
        "mkdir -p " + running + "\n: > " + running + "/$$\necho " + inFlight + " >> " + counts +
            "\ni=0; while [ " + inFlight + " -le " + std::to_string(bound) +
            " ] && [ $i -lt 10 ]; do sleep 0.05; i=$((i+1)); done\nrm " + running +
            "/$$\necho 'Could not connect to the endpoint URL' >&2; exit 255");
    setup.toolPath = "/usr/bin:/bin";
    setup.runsAtOnce = 0;  // every run at once
    SideBySide::Slots slots(bound);
    std::string answer = "```bash\n";
    for (int i = 0; i < 4; ++i) answer += "aws s3 ls s3://b-" + std::to_string(i) + "\n";
    answer += "```\n";
    std::vector<InfraVerify::Report> reports(2);
    {
        std::vector<std::jthread> answers;
        for (InfraVerify::Report& report : reports)
            answers.emplace_back([&] {
                report = InfraVerify::report(answer, "awscli", nullptr, setup, {},
                                             InfraVerify::Ending::whole, &slots);
            });
    }
    std::stringstream recorded(testing::readFile(bin / "counts"));
    std::vector<std::size_t> seen;
    for (std::size_t n; recorded >> n;) seen.push_back(n);
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), bound);
    for (const InfraVerify::Report& report : reports)
        EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::passed("AWS CLI"));
}

// Guards the bound of four runs per check (a fifth aws line started only when the first ended, so
// five lines took two rounds): every line of a check runs at once when the shared slots allow.
// Each stand-in run waits (a bounded while) until every line has started, and records whether
// it saw them all.
TEST(ChecksSideBySide, EveryLineOfACheckInOneRound) {
    TempFolder bin;
    constexpr int lines = 6;
    const std::string started = testing::shQuoted((bin / "started").string());
    const std::string together = testing::shQuoted((bin / "together").string());
    const std::string count = "$(wc -l < " + started + ")";
    ToolSetup setup;
    setup.aws = testing::writeScript(
        bin.path(), "aws",
        "echo $$ >> " + started + "\ni=0; while [ " + count + " -lt " + std::to_string(lines) +
            " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n[ " + count + " -ge " +
            std::to_string(lines) + " ] && echo $$ >> " + together +
            "\necho 'Could not connect to the endpoint URL' >&2; exit 255");
    setup.toolPath = "/usr/bin:/bin";
    SideBySide::Slots slots(lines);
    std::string answer = "```bash\n";
    for (int i = 0; i < lines; ++i) answer += "aws s3 ls s3://b-" + std::to_string(i) + "\n";
    answer += "```\n";
    const InfraVerify::Report report = InfraVerify::report(answer, "awscli", nullptr, setup, {},
                                                           InfraVerify::Ending::whole, &slots);
    EXPECT_EQ(InfraVerify::result(report, 0), VerifyResult::passed("AWS CLI"));
    EXPECT_EQ(testing::lineCount(bin / "together"), static_cast<std::size_t>(lines));
}

}  // namespace
}  // namespace kovari

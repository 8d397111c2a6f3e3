// Checking an answer with its tool runs side by side against the same answer checked one run
// after another (runsAtOnce = 1):
//   AwsLines: an AWS CLI answer of five command lines, with a stand-in aws that takes 200 ms a run
//     (the real CLI v1 takes about that to start and reach the dead endpoint) or the real aws.
//   MixedAnswer: a CI/CD answer with two Dockerfiles, a manifest and three aws lines (six runs of
//     three tools), with stand-ins that take 200 ms a run, or the real terraform, aws, docker and
//     gh where installed (an HCL block and docker and gh lines added; hadolint and kubeconform
//     stay stand-ins, which this machine lacks).
//
//   StepVersions: the passed step of a report that terraform, aws, gh and docker passed, its
//     version texts read in a fresh process (the cache emptied each time), with stand-ins that
//     take 200 ms a read or the real tools where installed.
//
//   kovari-bench --benchmark_filter='AwsLines|MixedAnswer|StepVersions'
//
// Both ways alternate in the same iterations, so each iteration's ratio sees one machine state
// even on a busy machine; side_by_side_over_one_by_one is the median of those ratios.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BenchClock.hpp"
#include "KovariEngine/InfraAnswerEngine.hpp"
#include "KovariVerify/InfraVerify.hpp"
#include "KovariVerify/ToolVersions.hpp"
#include "System/Testing/TestBasics.hpp"

namespace {

using kovari::bench::Clock;
using kovari::bench::median;
using kovari::bench::secondsSince;

const std::string awsAnswer =
    "```bash\n"
    "aws s3 ls s3://my-bucket\n"
    "aws ec2 describe-instances --filters Name=instance-state-name,Values=running\n"
    "aws iam list-roles --max-items 10\n"
    "aws lambda list-functions --region ap-northeast-2\n"
    "aws sts get-caller-identity\n"
    "```\n";

// A stand-in tool that takes 200 ms a run and then prints `output` and ends with `code`.
std::string standIn(const kovari::testing::TempFolder& bin, const std::string& name,
                    const std::string& output, int code) {
    const std::string path = (bin.path() / name).string();
    kovari::testing::writeFile(path, "#!/bin/sh\nsleep 0.2\nprintf '%s\\n' '" + output +
                                         "' >&2\nexit " + std::to_string(code) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// `timed(atOnce)` (seconds) one at a time and side by side, alternating which goes first.
void compareTimed(benchmark::State& state, const std::function<double(std::size_t)>& timed) {
    std::vector<double> oneByOne, sideBySide, ratios;
    bool sequentialFirst = true;
    for (auto _ : state) {
        double one = 0, side = 0;
        if (sequentialFirst) {
            one = timed(1);
            side = timed(0);
        } else {
            side = timed(0);
            one = timed(1);
        }
        sequentialFirst = !sequentialFirst;
        oneByOne.push_back(one);
        sideBySide.push_back(side);
        ratios.push_back(side / one);
    }
    state.counters["one_by_one_ms"] = median(oneByOne) * 1e3;
    state.counters["side_by_side_ms"] = median(sideBySide) * 1e3;
    state.counters["side_by_side_over_one_by_one"] = median(ratios);
}

// The answer checked both ways.
void compare(benchmark::State& state, const std::string& answer, const std::string& domain,
             const kovari::ToolSetup& setup) {
    compareTimed(state, [&](std::size_t atOnce) {
        kovari::ToolSetup given = setup;
        given.runsAtOnce = atOnce;
        const auto begin = Clock::now();
        const auto report = kovari::InfraVerify::report(answer, domain, nullptr, given);
        benchmark::DoNotOptimize(report.checks.size());
        return secondsSince(begin);
    });
}

// Arg 0: stand-ins, 1: the real tools; a median of 7 in wall time.
void standInsThenRealTools(benchmark::internal::Benchmark* bench) {
    bench->Arg(0)
        ->Arg(1)
        ->ArgName("real_tools")
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(7);
}

const char* const endpointRefused = "Could not connect to the endpoint URL";

// Args: 0: the stand-in aws, 1: the real aws (skipped without).
void AwsLines(benchmark::State& state) {
    kovari::testing::TempFolder bin("kovari-bench-aws");
    kovari::ToolSetup setup = kovari::ToolSetup::current();
    if (state.range(0) == 0) {
        setup.aws = standIn(bin, "aws", endpointRefused, 255);
        setup.toolPath = "/usr/bin:/bin";
    } else if (!setup.aws) {
        state.SkipWithError("aws is not installed");
        return;
    }
    compare(state, awsAnswer, "awscli", setup);
}
BENCHMARK(AwsLines)->Apply(standInsThenRealTools)->ArgName("real_aws");

const std::string dockerfiles =
    "```dockerfile\nFROM python:3.12-slim\nWORKDIR /app\nCOPY requirements.txt .\n"
    "RUN pip install --no-cache-dir -r requirements.txt\nCOPY . .\nCMD [\"python\", \"app.py\"]\n"
    "```\n\n"
    "```dockerfile\nFROM node:20-alpine\nWORKDIR /srv\nCOPY package.json .\n"
    "RUN npm ci --omit=dev\nCMD [\"node\", \"worker.js\"]\n```\n\n";
const std::string deployment =
    "```yaml\napiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\nspec:\n"
    "  replicas: 2\n  selector:\n    matchLabels:\n      app: web\n  template:\n"
    "    metadata:\n      labels:\n        app: web\n    spec:\n      containers:\n"
    "        - name: web\n          image: web:1.0\n```\n\n";
const std::string awsLines =
    "aws ecr create-repository --repository-name web --region ap-northeast-2\n"
    "aws ecr describe-repositories --repository-names web\n"
    "aws eks update-kubeconfig --name prod --region ap-northeast-2\n";
const std::string mixedAnswer = dockerfiles + deployment + "```bash\n" + awsLines + "```\n";
// With the real tools: an HCL block and docker and gh lines too.
const std::string mixedRealAnswer =
    dockerfiles + deployment +
    "```hcl\nresource \"aws_ecr_repository\" \"web\" {\n  name = \"web\"\n}\n```\n\n"
    "```bash\n" +
    awsLines + "docker build -t web:1.0 .\ndocker push web:1.0\ngh workflow run deploy.yml\n```\n";

// Args: 0: stand-ins that take 200 ms a run, 1: the real terraform, aws, docker and gh (skipped
// without aws).
void MixedAnswer(benchmark::State& state) {
    kovari::testing::TempFolder bin("kovari-bench-mixed");
    kovari::ToolSetup setup = kovari::ToolSetup::current();
    setup.hadolint = standIn(bin, "hadolint", "", 0);
    setup.kubeconform = standIn(
        bin, "kubeconform",
        R"({"resources": [], "summary": {"valid": 1, "invalid": 0, "errors": 0, "skipped": 0}})",
        0);
    setup.kubeconformCache = (bin.path() / "cache").string();
    if (state.range(0) == 0) {
        setup.aws = standIn(bin, "aws", endpointRefused, 255);
        setup.terraform = setup.docker = setup.gh = setup.helm = setup.actionlint = std::nullopt;
        setup.toolPath = "/usr/bin:/bin";
    } else if (!setup.aws) {
        state.SkipWithError("aws is not installed");
        return;
    }
    compare(state, state.range(0) == 0 ? mixedAnswer : mixedRealAnswer, "cicd", setup);
}
BENCHMARK(MixedAnswer)->Apply(standInsThenRealTools);

// Args: 0: stand-ins that take 200 ms a read, 1: the real terraform, aws, gh and docker (those
// installed; skipped without any).
void StepVersions(benchmark::State& state) {
    kovari::testing::TempFolder bin("kovari-bench-versions");
    kovari::ToolSetup setup = kovari::ToolSetup::current();
    struct Tool {
        std::optional<std::string> kovari::ToolSetup::*program;
        std::string name, label, version;
    };
    const Tool tools[] = {
        {&kovari::ToolSetup::terraform, "terraform", "terraform validate", "Terraform v1.9.8"},
        {&kovari::ToolSetup::aws, "aws", "AWS CLI", "aws-cli/1.32.0 Python/3.11.2"},
        {&kovari::ToolSetup::gh, "gh", "gh", "gh version 2.40.1 (2023-12-13)"},
        {&kovari::ToolSetup::docker, "docker", "docker", "Docker version 27.0.1, build 7fafd33"},
    };
    kovari::InfraVerify::Report report;
    for (const Tool& tool : tools) {
        if (state.range(0) == 0) setup.*(tool.program) = standIn(bin, tool.name, tool.version, 0);
        if (setup.*(tool.program))
            report.checks.push_back({tool.label, true, "", std::nullopt, false, {}, {}});
    }
    if (state.range(0) == 0) setup.toolPath = "/usr/bin:/bin";
    if (report.checks.empty()) {
        state.SkipWithError("none of the tools is installed");
        return;
    }
    compareTimed(state, [&](std::size_t atOnce) {
        kovari::ToolSetup given = setup;
        given.runsAtOnce = atOnce;
        kovari::ToolVersions::reset();
        const auto begin = Clock::now();
        const auto steps = kovari::InfraAnswerEngine::steps(report, given);
        benchmark::DoNotOptimize(steps.size());
        return secondsSince(begin);
    });
    kovari::ToolVersions::reset();
}
BENCHMARK(StepVersions)->Apply(standInsThenRealTools);

}  // namespace

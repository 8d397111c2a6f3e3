// Checking an AWS CLI answer of five command lines with their runs side by side against the same
// answer checked one line after another, with a stand-in aws that takes 200 ms a run (the real
// CLI v1 takes about that to start and reach the dead endpoint) or with the real aws where
// installed.
//
//   kovari-bench --benchmark_filter=AwsLines
//
// Both ways alternate in the same iterations, so each iteration's ratio sees one machine state
// even on a busy machine; side_by_side_over_one_by_one is the median of those ratios.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchClock.hpp"
#include "KovariVerify/InfraVerify.hpp"
#include "System/Testing/TestBasics.hpp"

namespace {

using kovari::bench::Clock;
using kovari::bench::secondsSince;

const std::string answer =
    "```bash\n"
    "aws s3 ls s3://my-bucket\n"
    "aws ec2 describe-instances --filters Name=instance-state-name,Values=running\n"
    "aws iam list-roles --max-items 10\n"
    "aws lambda list-functions --region ap-northeast-2\n"
    "aws sts get-caller-identity\n"
    "```\n";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Args: 0: the stand-in aws, 1: the real aws (skipped without).
void AwsLines(benchmark::State& state) {
    kovari::testing::TempFolder bin("kovari-bench-aws");
    kovari::ToolSetup setup = kovari::ToolSetup::current();
    if (state.range(0) == 0) {
        const std::string path = (bin.path() / "aws").string();
        kovari::testing::writeFile(
            path,
            "#!/bin/sh\nsleep 0.2\necho 'Could not connect to the endpoint URL' >&2\nexit 255\n");
        ::chmod(path.c_str(), 0755);
        setup.aws = path;
        setup.toolPath = "/usr/bin:/bin";
    } else if (!setup.aws) {
        state.SkipWithError("aws is not installed");
        return;
    }
    std::vector<double> oneByOne, sideBySide, ratios;
    bool sequentialFirst = true;
    for (auto _ : state) {
        auto timed = [&](std::size_t atOnce) {
            kovari::ToolSetup given = setup;
            given.runsAtOnce = atOnce;
            const auto begin = Clock::now();
            const auto report = kovari::InfraVerify::report(answer, "awscli", nullptr, given);
            benchmark::DoNotOptimize(report.checks.size());
            return secondsSince(begin);
        };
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
BENCHMARK(AwsLines)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("real_aws")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

}  // namespace

// Hostile answers and requests beside same-size controls, timed in the same iteration: near-miss
// dotted names for the identifier fixing, a re-indented block for the rewrite's line diff, and a
// deeply nested request line for the service.
//
//   kovari-bench --benchmark_filter=Hostile
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "HostileBench.hpp"
#include "KovariEngine/ServerList.hpp"
#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/LineDiff.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/ServeOutput.hpp"

namespace {

using kovari::bench::hostileBesideControl;

void HostileNearMissNames(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    const std::string hostile = kovari::bench::nearMissNames(bytes);
    const std::string control = kovari::bench::plainProse(bytes);
    const std::string context = "spec.template.spec.containers holds the containers.";
    const kovari::DottedNames names{{"containers", {"spec.template.spec.containers"}}};
    hostileBesideControl(
        state,
        [&] {
            benchmark::DoNotOptimize(kovari::AnswerFixes::fixIdentifiers(hostile, context, names));
        },
        [&] {
            benchmark::DoNotOptimize(kovari::AnswerFixes::fixIdentifiers(control, context, names));
        });
}
BENCHMARK(HostileNearMissNames)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(1);

// A block of `lines` lines re-indented in the rewrite, beside one changed line in the same text.
void HostileReindentedDiff(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const std::string before = kovari::bench::indentedBlock(lines, 2);
    const std::string reindented = kovari::bench::indentedBlock(lines, 4);
    std::string oneLine = before;
    oneLine.replace(oneLine.find("k7 = 1"), 6, "k7 = 2");
    hostileBesideControl(
        state, [&] { benchmark::DoNotOptimize(kovari::LineDiff::lines(before, reindented, 2)); },
        [&] { benchmark::DoNotOptimize(kovari::LineDiff::lines(before, oneLine, 2)); });
}
BENCHMARK(HostileReindentedDiff)
    ->Arg(3000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The service reading one request line of `mebibytes` MiB, then "tools": nested "[" against a
// string of the same length.
void HostileNestedRequestLine(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto serve = [](std::string line) {
        auto channel = std::make_shared<kovari::Channel<std::string>>();
        channel->send(std::move(line));
        channel->send(R"({"op":"stop"})");
        channel->finish();
        kovari::Serve::run(
            {kovari::Stream<std::string>(channel), std::make_shared<kovari::ServeOutput>(devNull),
             std::make_shared<kovari::ServerList>(),
             [](const kovari::CommandOptions&, kovari::ServerList&) -> kovari::EngineStart {
                 throw std::runtime_error("none");
             },
             [](const std::string& name) {
                 return nlohmann::json{{"n", name}};
             }});
    };
    hostileBesideControl(
        state, [&] { serve(std::string(bytes, '[')); },
        [&] { serve(R"({"op":"ask","id":"x","question":")" + std::string(bytes, 'x') + "\"}"); });
}
BENCHMARK(HostileNestedRequestLine)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

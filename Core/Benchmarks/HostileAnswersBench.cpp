// Hostile answers and requests beside same-size controls, timed in the same iteration: near-miss
// dotted names for the identifier fixing, a re-indented block for the rewrite's line diff, a
// deeply nested request line for the service, and model replies as long as the Core reads.
//
//   kovari-bench --benchmark_filter=Hostile
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>

#include "HostileBench.hpp"
#include "KovariEngine/FakeTextModel.hpp"
#include "KovariEngine/InfraAnswerEngine.hpp"
#include "KovariEngine/ServerList.hpp"
#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/LineDiff.hpp"
#include "KovariKit/Prompts.hpp"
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
             [](const kovari::CommandOptions&, kovari::ServerList&,
                std::stop_token) -> kovari::EngineStart { throw std::runtime_error("none"); },
             [](const std::string& name) {
                 return nlohmann::json{{"n", name}};
             }});
    };
    hostileBesideControl(
        state, [&] { serve(std::string(bytes, '[')); },
        [&] { serve(R"({"op":"ask","id":"x","question":")" + std::string(bytes, 'x') + "\"}"); });
}
BENCHMARK(HostileNestedRequestLine)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(1);

// CPU time of the whole process: an answer verifies on a thread of its own.
double processMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One answer of the engine to `question` whose reply is `reply`, with no tool installed (the
// Core's own reading is measured, not the tools').
void answerWith(const std::string& question, const std::string& reply) {
    auto model = std::make_shared<kovari::testing::FakeTextModel>();
    model->replies.push_back({{reply}, std::nullopt, false});
    kovari::InfraAnswerEngine engine;
    engine.load = [model](const auto&, std::stop_token) { return model; };
    engine.answerHere(question, {}, [](kovari::AnswerEvent) {}, {});
}

// Times the hostile answers and their control in each iteration, in process CPU time, with the
// tools of this machine or none (no tool is found along an empty PATH): the Core's own reading is
// measured, not the tools'.
void answersBesideControl(benchmark::State& state, const std::function<void()>& hostile,
                          const std::function<void()>& control, bool withTools) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    if (!withTools) ::setenv("PATH", "", 1);
    double hostileMs = 0, controlMs = 0;
    for (auto _ : state) {
        double started = processMilliseconds();
        hostile();
        hostileMs += processMilliseconds() - started;
        started = processMilliseconds();
        control();
        controlMs += processMilliseconds() - started;
    }
    ::setenv("PATH", path.c_str(), 1);
    const double n = static_cast<double>(state.iterations());
    state.counters["hostile_ms"] = hostileMs / n;
    state.counters["control_ms"] = controlMs / n;
    state.counters["ratio"] = controlMs > 0 ? hostileMs / controlMs : 0;
}

// `unit` repeated to `bytes` between `head` and `tail`.
std::string shaped(const std::string& head, const std::string& unit, const std::string& tail,
                   std::size_t bytes) {
    std::string text = head;
    while (text.size() + unit.size() + tail.size() <= bytes) text += unit;
    return text + tail;
}

// A model reply as long as the Core reads (larger ones are cut there), in the shapes that once
// cost seconds, against eight replies of an eighth of its length in the same shape: the same
// bytes, so a reader that is linear gives a ratio near 1 and one that rescans the answer a ratio
// near 8.
void HostileLongModelReply(benchmark::State& state) {
    struct Shape {
        const char* question;
        std::string head, unit, tail;
    };
    const Shape shapes[] = {
        {"쿠버네티스 파드 설명", "", "containers are listed in the pod template. ", ""},
        {"aws s3 버킷 목록을 보는 셸 명령", "```bash\n", "aws s3 ls s3://bucket/path --recursive\n",
         "```\n"},
        {"aws s3 버킷 목록을 보는 셸 명령", "```bash\n", "echo \"$HOME\" ${PATH} $(date)\n",
         "```\n"},
        {"테라폼 리소스 예제", "```hcl\nresource \"a\" \"b\" {\n", "{{{{{{{{", "\n```\n"},
        {"쿠버네티스 파드 매니페스트", "", "```yaml x\n", ""},
    };
    const Shape& shape = shapes[state.range(0)];
    const std::size_t bytes = kovari::Prompts::replyBytes(kovari::Prompts::answerMaxTokens);
    const std::string whole = shaped(shape.head, shape.unit, shape.tail, bytes);
    const std::string eighth = shaped(shape.head, shape.unit, shape.tail, bytes / 8);
    answersBesideControl(
        state, [&] { answerWith(shape.question, whole); },
        [&] {
            for (int i = 0; i < 8; ++i) answerWith(shape.question, eighth);
        },
        false);
}
BENCHMARK(HostileLongModelReply)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

// Small shell answers whose expansion once cost seconds, through the whole answer: a function
// echoing "$1" 2,000 times called with 4,000 bytes (8 KB), and a line of 25,000 "${a}" (100 KB),
// each as separate words and as one word; against a plain script of the same size. Process CPU
// time, with no tool on PATH (second argument 0) or with the tools of this machine (1).
void HostileShellAnswer(benchmark::State& state) {
    const auto repeated = [](const std::string& head, const std::string& unit, int count,
                             const std::string& tail) {
        std::string text = head;
        for (int i = 0; i < count; ++i) text += unit;
        return text + tail;
    };
    const std::string argument(4000, 'a');
    const std::string scripts[] = {
        repeated("f() {\n  echo", " $1", 2000, "\n}\nf " + argument + "\n"),
        repeated("f() {\n  echo ", "$1", 2000, "\n}\nf " + argument + "\n"),
        repeated("a=value\necho", " ${a}", 25000, "\n"),
        repeated("a=value\necho ", "${a}", 25000, "\n"),
    };
    const std::string& script = scripts[state.range(0)];
    const std::string control = "echo " + std::string(script.size(), 'w') + "\n";
    const auto answer = [](const std::string& text) {
        answerWith("aws s3 버킷 목록을 보는 셸 명령", "```bash\n" + text + "```\n");
    };
    answersBesideControl(
        state, [&] { answer(script); }, [&] { answer(control); }, state.range(1) != 0);
}
BENCHMARK(HostileShellAnswer)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// This build's `kovari-pc serve` against another build's (the build before), alternating in the
// same iterations so that each pair sees one machine state; the other build's Core folder (the
// one holding KovariPC/kovari-pc, e.g. a checkout's build/Core) is $KOVARI_BENCH_BEFORE. Both use
// this build's stand-in llama-server.
//
//   CheckLinesBeforeAfter: an answer with five aws lines, with an aws that only sleeps 1 s (its
//     version read too), so that what is measured is the structure: ask → done of the first answer
//     of a fresh serve (its lines and the tool's version read) and of the second (the version
//     cached).
//   ServeMemoryBeforeAfter: the serve's resident memory at "ready" with the 100,000-chunk base, two
//     seconds later (the index loaded aside), and once the first answer is done.
//   StartCpuBeforeAfter: the serve's own CPU time from its start to "ready" with the 100,000-chunk
//     base and no embedding model; and "ready" with an embedding model ÷ without (each stand-in
//     server loading for about a second).
//
//   KOVARI_BENCH_BEFORE=/path/to/before/build/Core kovari-bench --benchmark_filter=BeforeAfter
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.hpp"
#include "ServeChild.hpp"
#include "Support/KnowledgeSynthetic.hpp"

namespace {

using kovari::bench::Clock;
using kovari::bench::loadAverage;
using kovari::bench::median;
using kovari::bench::secondsSince;
using kovari::bench::ServeChild;
using nlohmann::json;

// A process's resident memory in MB (VmRSS).
double residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

// A process's own CPU time (user and system, all its threads, not its children) in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) {
            system = std::stod(field);
            break;
        }
    }
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The build before's Core folder, or none (the benchmark is skipped).
std::optional<std::filesystem::path> beforeFolder() {
    const char* folder = std::getenv("KOVARI_BENCH_BEFORE");
    if (!folder || !*folder) return std::nullopt;
    return std::filesystem::path(folder);
}

// A temporary folder with a stand-in model file and the stand-in server's script.
struct Scene {
    explicit Scene(const json& script) {
        std::ofstream(model) << "GGUF";
        std::ofstream(embedder) << "GGUF";
        std::ofstream(scriptPath) << script.dump();
    }
    ~Scene() { std::filesystem::remove_all(folder); }
    static std::filesystem::path made() {
        char pattern[] = "/tmp/kovari-bench-before-after-XXXXXX";
        return ::mkdtemp(pattern);
    }
    // Made first: the paths below are in it.
    std::filesystem::path folder = made();
    std::string model = (folder / "model.gguf").string();
    std::string embedder = (folder / "embedder.gguf").string();
    std::filesystem::path scriptPath = folder / "script.json";
};

// Runs `measure(core)` for this build and the build before, alternating which goes first; each
// call adds its figures to the named lists of its side.
using Figures = std::map<std::string, std::vector<double>>;
void alternate(benchmark::State& state,
               const std::function<void(const std::filesystem::path&, Figures&)>& measure) {
    const auto before = beforeFolder();
    if (!before) {
        state.SkipWithError("set KOVARI_BENCH_BEFORE to the build before's Core folder");
        return;
    }
    const double loadBefore = loadAverage();
    Figures now, then;
    bool nowFirst = true;
    for (auto _ : state) {
        if (nowFirst) {
            measure(kovari::bench::buildFolder(), now);
            measure(*before, then);
        } else {
            measure(*before, then);
            measure(kovari::bench::buildFolder(), now);
        }
        nowFirst = !nowFirst;
    }
    for (const auto& [name, values] : now) {
        const double after = median(values), previous = median(then[name]);
        state.counters[name + "_before"] = previous;
        state.counters[name + "_after"] = after;
        if (previous != 0) state.counters[name + "_after_over_before"] = after / previous;
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}

const std::string fiveAwsLines =
    "버킷 목록은 이렇게 봐요.\n\n```bash\n"
    "aws s3 ls s3://my-bucket\n"
    "aws ec2 describe-instances --region ap-northeast-2\n"
    "aws iam list-roles --max-items 10\n"
    "aws lambda list-functions --region ap-northeast-2\n"
    "aws sts get-caller-identity\n"
    "```\n";

void CheckLinesBeforeAfter(benchmark::State& state) {
    const Scene scene(json{{"chat", json::array({{{"pieces", {fiveAwsLines}}}})}});
    // The aws that only sleeps: each line ends as the real CLI does at an endpoint it cannot
    // reach, its version read prints a version.
    const auto bin = scene.folder / "bin";
    std::filesystem::create_directory(bin);
    const auto aws = bin / "aws";
    std::ofstream(aws) << "#!/bin/sh\nsleep 1\nif [ \"$1\" = --version ]; then echo "
                          "'aws-cli/1.32.0 Python/3.11'; exit 0; fi\necho 'Could not connect to "
                          "the endpoint URL' >&2\nexit 255\n";
    ::chmod(aws.c_str(), 0755);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    bool failed = false;
    alternate(state, [&](const std::filesystem::path& core, Figures& figures) {
        ServeChild serve(scene.scriptPath, core);
        serve.until({"hello"});
        serve.send({{"op", "start"}, {"model", scene.model}, {"ngl", "0"}});
        failed |= serve.until({"ready", "error"}).value("ev", "") != "ready";
        for (const char* answer : {"first_answer_ms", "second_answer_ms"}) {
            const auto asked = Clock::now();
            serve.send({{"op", "ask"}, {"id", answer}, {"question", "aws s3 버킷 목록 보기"}});
            failed |= serve.until({"done", "error"}).value("ev", "") != "done";
            figures[answer].push_back(secondsSince(asked) * 1e3);
        }
    });
    ::setenv("PATH", path.c_str(), 1);
    if (failed) state.SkipWithError("a start or an answer failed");
}
BENCHMARK(CheckLinesBeforeAfter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

std::string base100k() {
    kovari::testing::SyntheticKnowledge options;
    return options.ensure(options.defaultFolder()).string();
}

void ServeMemoryBeforeAfter(benchmark::State& state) {
    const auto base = base100k();
    const Scene scene(json{{"chat", json::array({{{"pieces", {"답이에요"}}}})}});
    bool failed = false;
    alternate(state, [&](const std::filesystem::path& core, Figures& figures) {
        ServeChild serve(scene.scriptPath, core);
        serve.until({"hello"});
        serve.send({{"op", "start"}, {"model", scene.model}, {"ngl", "0"}, {"knowledge", base}});
        failed |= serve.until({"ready", "error"}).value("ev", "") != "ready";
        figures["rss_at_ready_mb"].push_back(residentMB(serve.pid()));
        // The index loads aside: two seconds on are several times its load at this size.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        figures["rss_loaded_mb"].push_back(residentMB(serve.pid()));
        serve.send({{"op", "ask"},
                    {"id", "q"},
                    {"question", kovari::testing::SyntheticKnowledge::question()}});
        failed |= serve.until({"done", "error"}).value("ev", "") != "done";
        figures["rss_after_answer_mb"].push_back(residentMB(serve.pid()));
    });
    if (failed) state.SkipWithError("a start or an answer failed");
}
BENCHMARK(ServeMemoryBeforeAfter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void StartCpuBeforeAfter(benchmark::State& state) {
    const auto base = base100k();
    const Scene scene(json{{"startup", json::array({{{"healthFailures", 4}}})},
                           {"dim", kovari::testing::SyntheticKnowledge{}.dim}});
    bool failed = false;
    alternate(state, [&](const std::filesystem::path& core, Figures& figures) {
        double without = 0;
        for (const bool withEmbedder : {false, true}) {
            ServeChild serve(scene.scriptPath, core);
            serve.until({"hello"});
            json start{{"op", "start"}, {"model", scene.model}, {"ngl", "0"}, {"knowledge", base}};
            if (withEmbedder) start["bge"] = scene.embedder;
            const auto started = Clock::now();
            serve.send(start);
            failed |= serve.until({"ready", "error"}).value("ev", "") != "ready";
            const double ready = secondsSince(started);
            if (!withEmbedder) {
                figures["cpu_to_ready_ms"].push_back(cpuSeconds(serve.pid()) * 1e3);
                figures["ready_ms"].push_back(ready * 1e3);
                without = ready;
            } else {
                figures["ready_with_embedder_ms"].push_back(ready * 1e3);
                figures["embedder_over_without"].push_back(ready / without);
            }
        }
    });
    if (failed) state.SkipWithError("a start failed");
}
BENCHMARK(StartCpuBeforeAfter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// Benchmarks of the Core's model client and service against the stand-in llama-server: streaming
// throughput of one reply, and the service's added latency per token with 8 answers at once.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "KovariEngine/LlamaServer.hpp"
#include "KovariEngine/LlamaServerModel.hpp"
#include "KovariEngine/StdinLines.hpp"

namespace {

using nlohmann::json;

std::filesystem::path buildFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// A scratch folder with a model file and the stand-in's script, pointed to by the environment.
struct StandIn {
    explicit StandIn(const json& script) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kovari-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        model = (folder / "model.gguf").string();
        std::ofstream(model) << "GGUF";
        std::ofstream(folder / "script.json") << script.dump();
        setenv("FAKE_LLAMA_SCRIPT", (folder / "script.json").c_str(), 1);
        setenv("LLAMA_SERVER", (buildFolder() / "Tests" / "fake-llama-server").c_str(), 1);
    }
    ~StandIn() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::string model;
};

void BM_ReplyStreaming(benchmark::State& state) {
    const int tokens = 10000;
    StandIn standIn(json{{"chat", json::array({{{"repeat", tokens}, {"piece", "tok "}}})}});
    kovari::LlamaServer server({standIn.model, std::nullopt, 4096, std::nullopt, false, {}});
    kovari::LlamaServerModel model(server.start(30));
    for (auto _ : state) {
        auto stream = model.conversation("system", {}, 3072)->reply("question");
        int received = 0;
        while (auto piece = stream.next()) {
            ++received;
        }
        if (received != tokens) {
            state.SkipWithError("short reply");
        }
    }
    state.counters["tokens/s"] = benchmark::Counter(
        tokens * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The CPU column is this process's CPU time (the Core side only) per reply of 10,000 tokens.
    server.stop();
}
BENCHMARK(BM_ReplyStreaming)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// kovari-pc serve as a child: 8 asks at once, 2,000 stamped tokens each; the latency of a token is
// the time from the stand-in's send to the moment its "token" line is read here.
void BM_ServeConcurrentAsks(benchmark::State& state) {
    const int asks = 8;
    const int tokens = 2000;
    StandIn standIn(json{
        {"chat",
         json::array({{{"repeat", tokens}, {"piece", "t"}, {"stamp", true}, {"delayMs", 1}}})}});
    std::vector<double> latencies;
    std::size_t events = 0;
    for (auto _ : state) {
        int in[2], out[2];
        (void)::pipe(in);
        (void)::pipe(out);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const auto core = (buildFolder() / "KovariPC" / "kovari-pc").string();
            ::execl(core.c_str(), core.c_str(), "serve", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        std::string requests =
            json{{"op", "start"}, {"model", standIn.model}, {"ngl", 0}}.dump() + "\n";
        for (int i = 0; i < asks; ++i) {
            requests +=
                json{{"op", "ask"}, {"id", "a" + std::to_string(i)}, {"question", "q"}}.dump() +
                "\n";
        }
        (void)::write(in[1], requests.data(), requests.size());
        std::string pending;
        int done = 0;
        char buffer[1 << 16];
        while (done < asks) {
            const auto got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            const auto nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n', start)) {
                const auto line = json::parse(pending.substr(start, end - start));
                start = end + 1;
                ++events;
                if (line["ev"] == "token") {
                    const auto sent = std::stoll(line["text"].get<std::string>());
                    latencies.push_back(static_cast<double>(nowNs - sent) / 1e6);
                } else if (line["ev"] == "done" || line["ev"] == "error") {
                    ++done;
                }
            }
            pending.erase(0, start);
        }
        (void)::write(in[1], "{\"op\":\"stop\"}\n", 14);
        ::close(in[1]);
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p50_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    }
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServeConcurrentAsks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reading request lines of 10 MB and 64 MB as a pipe delivers them, 64 KiB per read (the longer
// one is past the bound and dropped).
void BM_ServeReadLongLine(benchmark::State& state) {
    const std::string piece(1 << 16, 'x');
    const auto pieces = static_cast<std::size_t>(state.range(0)) * 16;
    for (auto _ : state) {
        kovari::StdinLines::LineCutter cutter;
        for (std::size_t i = 0; i < pieces; ++i) benchmark::DoNotOptimize(cutter.feed(piece));
        benchmark::DoNotOptimize(cutter.feed("\n"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pieces * piece.size()));
}
BENCHMARK(BM_ServeReadLongLine)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

// kovari-pc serve as a child under hostile input: how soon a stop ends a start that waits for its
// servers (right after the start, and behind a full queue of lines), and the work a flood of lines
// that are no request costs.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ServeChild.hpp"
#include "System/WriteAll.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kovari::bench::buildFolder;

// A stand-in llama-server that never becomes healthy, so a start waits until it is stopped.
class HangingStandIn {
public:
    HangingStandIn() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kovari-serve-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder_ = pattern;
        model = (folder_ / "model.gguf").string();
        std::ofstream(model) << "GGUF";
        std::ofstream(folder_ / "script.json")
            << nlohmann::json{{"startup", {{{"neverHealthy", true}}}}}.dump();
        ::setenv("FAKE_LLAMA_SCRIPT", (folder_ / "script.json").c_str(), 1);
        ::setenv("LLAMA_SERVER", (buildFolder() / "Tests" / "fake-llama-server").c_str(), 1);
        ::setenv("FAKE_LLAMA_RECORD", record().c_str(), 1);
    }
    std::filesystem::path record() const { return folder_ / "record.jsonl"; }
    // Waits until the stand-in has been started `count` times in all.
    void awaitStarts(std::size_t count) const {
        for (;;) {
            std::ifstream in(record());
            std::size_t starts = 0;
            for (std::string line; std::getline(in, line);)
                if (line.starts_with("{\"argv\"")) ++starts;
            if (starts >= count) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~HangingStandIn() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string model;

private:
    std::filesystem::path folder_;
};

// kovari-pc serve with its output read (and counted) on a thread of its own; ended by `finish`,
// which gives the child's CPU time.
class ServeCore {
public:
    ServeCore() {
        pid_ = kovari::bench::spawnServe(in_, out_);
        reader_ = std::thread([this] {
            char buffer[1 << 16];
            for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;) {
                outBytes += static_cast<std::size_t>(got);
                said_.test_and_set();
                said_.notify_all();
            }
            said_.test_and_set();
            said_.notify_all();
        });
    }
    // Waits until the Core has written its first line ("hello"): it is ready to read.
    void awaitHello() { said_.wait(false); }
    ServeCore(const ServeCore&) = delete;
    ServeCore& operator=(const ServeCore&) = delete;
    ~ServeCore() {
        if (pid_ > 0) finish();
    }

    void send(const std::string& text) { (void)kovari::sys::writeAll(in_, text); }
    // Waits for the child, ending it after `limit`; its CPU time in milliseconds. The input is
    // closed first unless `keepInput`.
    double finish(bool keepInput = false, std::chrono::seconds limit = std::chrono::seconds(600)) {
        if (in_ >= 0 && !keepInput) {
            ::close(in_);
            in_ = -1;
        }
        int status = 0;
        rusage usage{};
        const auto until = Clock::now() + limit;
        while (::wait4(pid_, &status, WNOHANG, &usage) == 0) {
            if (Clock::now() > until) ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        exited = Clock::now();
        pid_ = -1;
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        reader_.join();
        ::close(out_);
        const auto ms = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
        };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    }

    std::size_t outBytes = 0;
    Clock::time_point exited;

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::atomic_flag said_;
};

double latencyPercentile(std::vector<double> values, std::size_t percent) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, values.size() * percent / 100)];
}

std::string startLine(const std::string& model) {
    return nlohmann::json{{"op", "start"}, {"model", model}, {"ngl", 0}}.dump() + "\n";
}

// A start whose server never becomes healthy, `waiting` ask lines behind it, then a stop: the
// milliseconds from the stop's write to the Core's exit (the start waits up to its limit, minutes,
// unless the stop ends it). Argument: the lines between the start and the stop (0: the stop right
// after the start, in one write; -1: the stop once the start has started its server).
void ServeStopEndsAStart(benchmark::State& state) {
    HangingStandIn standIn;
    const auto waiting = static_cast<std::size_t>(std::max<std::int64_t>(0, state.range(0)));
    std::vector<double> latencies;
    std::size_t starts = 0;
    for (auto _ : state) {
        ServeCore core;
        core.awaitHello();  // the program's own start is not the stop's latency
        std::string lines = startLine(standIn.model);
        if (state.range(0) < 0) {
            core.send(lines);
            lines.clear();
            standIn.awaitStarts(++starts);
        }
        if (waiting > 0) {
            for (std::size_t i = 0; i < waiting; ++i)
                lines +=
                    nlohmann::json{
                        {"op", "ask"}, {"id", "a" + std::to_string(i)}, {"question", "q"}}
                        .dump() +
                    "\n";
            core.send(lines);
            lines.clear();
            // The lines have reached the Core's queues before the stop is sent.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        lines += "{\"op\":\"stop\"}\n";
        const auto sent = Clock::now();
        core.send(lines);
        // A stop that is not seen waits for the start's limit (minutes): the child is ended
        // after 15 s, which then stands for "not seen". The input's end is not sent.
        core.finish(true, std::chrono::seconds(15));
        latencies.push_back(std::chrono::duration<double, std::milli>(core.exited - sent).count());
    }
    state.counters["p50_ms"] = latencyPercentile(latencies, 50);
    state.counters["p95_ms"] = latencyPercentile(latencies, 95);
}
BENCHMARK(ServeStopEndsAStart)
    ->Arg(-1)
    ->Arg(0)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// 100 MB of two-byte lines that are no request ("x" and a line feed), then the input's end: the
// Core's CPU time and the bytes it wrote.
void ServeFloodOfUnknownLines(benchmark::State& state) {
    const std::size_t megabytes = 100;
    std::string chunk;
    for (std::size_t i = 0; i < (1 << 20) / 2; ++i) chunk += "x\n";
    for (auto _ : state) {
        ServeCore core;
        for (std::size_t i = 0; i < megabytes; ++i) core.send(chunk);
        const double cpu = core.finish();
        state.counters["core_cpu_ms"] = cpu;
        state.counters["out_MB"] = static_cast<double>(core.outBytes) / (1 << 20);
    }
}
BENCHMARK(ServeFloodOfUnknownLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// Starting a program through the launcher (guard, process group, captured output, reaping)
// against a plain posix_spawn of the same program with the same captured output, with the
// benchmark's own small heap and with 300 MB of touched heap.
//
//   kovari-bench --benchmark_filter=ProcessLaunch
//
// Both starts alternate in the same iterations, so the ratio (launch_over_spawn, target at most
// 1.3) sees one machine state even on a busy machine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchClock.hpp"
#include "System/ProcessLauncher.hpp"

extern char** environ;

namespace {

using kovari::bench::Clock;
using kovari::bench::secondsSince;
namespace Launcher = kovari::sys::ProcessLauncher;

// The programs: the smallest one there is, a shell script as most stand-in tools are, and a real
// verification tool where one is installed (terraform along PATH; skipped without).
std::vector<std::string> programOf(std::int64_t which) {
    if (which == 0) return {"/bin/true"};
    if (which == 1) return {"/bin/sh", "-c", "echo ok; echo done >&2"};
    for (const char* folder : {"/usr/local/bin", "/usr/bin"}) {
        const std::string terraform = std::string(folder) + "/terraform";
        if (::access(terraform.c_str(), X_OK) == 0) return {terraform, "version"};
    }
    return {};
}

// Reads a pipe to its end.
void drain(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// posix_spawn with standard input from the null device and both outputs into pipes that are read
// to their end, then waitpid: the least any captured run needs.
void plainSpawn(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    if (::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    drain(out[0]);
    drain(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    ::waitpid(pid, nullptr, 0);
}

void launched(const std::vector<std::string>& argv) {
    Launcher::Spec spec;
    spec.argv = argv;
    const auto run = Launcher::capture(spec, std::chrono::seconds(30), 1 << 20);
    if (run.timedOut) std::abort();
}

// Args: the program (0: /bin/true, 1: a shell script, 2: terraform version), the touched heap in
// MB.
void ProcessLaunch(benchmark::State& state) {
    const auto argv = programOf(state.range(0));
    if (argv.empty()) {
        state.SkipWithError("terraform is not installed");
        return;
    }
    const std::size_t heapBytes = static_cast<std::size_t>(state.range(1)) << 20;
    std::unique_ptr<char[]> heap;
    if (heapBytes > 0) {
        heap = std::make_unique<char[]>(heapBytes);
        std::memset(heap.get(), 1, heapBytes);
    }
    double spawn = 0, launch = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        plainSpawn(argv);
        spawn += secondsSince(start);
        start = Clock::now();
        launched(argv);
        launch += secondsSince(start);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["spawn_ms"] = spawn / runs * 1e3;
    state.counters["launch_ms"] = launch / runs * 1e3;
    state.counters["launch_over_spawn"] = launch / spawn;  // target: at most 1.3
    if (heap) benchmark::DoNotOptimize(heap[heapBytes - 1]);
}
BENCHMARK(ProcessLaunch)
    ->ArgsProduct({{0, 1, 2}, {0, 300}})
    ->ArgNames({"program", "heap_MB"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

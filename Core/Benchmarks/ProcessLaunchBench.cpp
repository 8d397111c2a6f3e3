// Starting a program through the launcher (guard, process group, captured output, reaping)
// against a plain posix_spawn of the same program with the same captured output, with the
// benchmark's own small heap and with 300 MB of touched heap.
//
//   kovari-bench --benchmark_filter=ProcessLaunch
//
// Both starts alternate in the same iterations, so each iteration's ratio sees one machine state
// even on a busy machine; launch_over_spawn (target at most 1.3) is the median of those ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
namespace Launcher = kovari::sys::launcher;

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

// One start's wall time, the calling thread's CPU time and its minor page faults.
struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;
    long minorFaults = 0;
};

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long threadMinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

template <class Start>
Sample sampled(Start start) {
    const long faults = threadMinorFaults();
    const double cpu = threadCpuSeconds();
    const auto begin = Clock::now();
    start();
    return {secondsSince(begin), threadCpuSeconds() - cpu, threadMinorFaults() - faults};
}

// The value below which `share` of `values` lie (nearest rank).
double quantile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

template <class Field>
std::vector<double> column(const std::vector<Sample>& samples, Field field) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(static_cast<double>(sample.*field));
    return values;
}

// Args: the program (0: /bin/true, 1: a shell script, 2: terraform version), the touched heap in
// MB. Each iteration starts the program both ways, in turn first, and the figure is the median of
// the iterations' ratios (launch ÷ spawn in the same iteration), with the 10th and 90th
// percentiles beside it: one slow start of a long program moves a mean of few iterations, not the
// median of many.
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
    std::vector<Sample> spawns, launches;
    std::vector<double> ratios;
    bool spawnFirst = true;
    for (auto _ : state) {
        Sample spawn, launch;
        if (spawnFirst) {
            spawn = sampled([&] { plainSpawn(argv); });
            launch = sampled([&] { launched(argv); });
        } else {
            launch = sampled([&] { launched(argv); });
            spawn = sampled([&] { plainSpawn(argv); });
        }
        spawnFirst = !spawnFirst;
        spawns.push_back(spawn);
        launches.push_back(launch);
        ratios.push_back(launch.seconds / spawn.seconds);
    }
    state.counters["spawn_ms"] = quantile(column(spawns, &Sample::seconds), 0.5) * 1e3;
    state.counters["launch_ms"] = quantile(column(launches, &Sample::seconds), 0.5) * 1e3;
    state.counters["launch_over_spawn"] = quantile(ratios, 0.5);  // target: at most 1.3
    state.counters["ratio_p10"] = quantile(ratios, 0.1);
    state.counters["ratio_p90"] = quantile(ratios, 0.9);
    // The benchmark thread's own cost per start: what grows with the owner's heap shows here.
    state.counters["spawn_cpu_ms"] = quantile(column(spawns, &Sample::cpuSeconds), 0.5) * 1e3;
    state.counters["launch_cpu_ms"] = quantile(column(launches, &Sample::cpuSeconds), 0.5) * 1e3;
    state.counters["spawn_minflt"] = quantile(column(spawns, &Sample::minorFaults), 0.5);
    state.counters["launch_minflt"] = quantile(column(launches, &Sample::minorFaults), 0.5);
    if (heap) benchmark::DoNotOptimize(heap[heapBytes - 1]);
}
BENCHMARK(ProcessLaunch)
    ->ArgsProduct({{0, 1}, {0, 300}})
    ->ArgNames({"program", "heap_MB"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(150);
BENCHMARK(ProcessLaunch)
    ->ArgsProduct({{2}, {0, 300}})
    ->ArgNames({"program", "heap_MB"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(21);

}  // namespace

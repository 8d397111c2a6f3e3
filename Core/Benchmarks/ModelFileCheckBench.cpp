// The model-file check on the header of a real large model (256,000 tokens, 500,000 merges,
// about 16 MB) against one plain read of the same file, in the same iterations; and on a sparse
// file of N GiB whose header claims as many empty metadata entries as the file could hold.
//
//   kovari-bench --benchmark_filter=ModelFileCheck
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "BenchClock.hpp"
#include "HostileBench.hpp"
#include "KovariEngine/ModelFileCheck.hpp"
#include "Support/GgufSample.hpp"

namespace {

using kovari::bench::Clock;
using kovari::bench::secondsSince;

// Reads the whole file once in 64 KiB pieces: the floor of any check that looks at every byte.
std::size_t plainRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(std::size_t{64} << 10);
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return total;
}

void ModelFileCheckLargeHeader(benchmark::State& state) {
    const auto path = (std::filesystem::temp_directory_path() /
                       ("kovari-bench-" + std::to_string(::getpid()) + ".gguf"))
                          .string();
    const auto bytes = kovari::testing::largeVocabularyGguf(256000, 500000);
    std::ofstream(path, std::ios::binary) << bytes;
    double check = 0, read = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (kovari::ggufFault(path)) state.SkipWithError("a whole file was judged damaged");
        check += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(plainRead(path));
        read += secondsSince(start);
    }
    std::filesystem::remove(path);
    const double n = static_cast<double>(state.iterations());
    state.counters["header_mb"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["check_ms"] = check / n * 1e3;
    state.counters["plain_read_ms"] = read / n * 1e3;
    state.counters["check_over_read"] = check / read;
}
BENCHMARK(ModelFileCheckLargeHeader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Thread CPU time of the check on a sparse file of state.range(0) GiB of zeros after a header that
// claims size / 13 metadata entries (the fewest bytes one takes): every count fits the file.
// Times the header check of the file at `path` (removed afterwards): its CPU per check, and how
// often it said what is wrong (1: every time).
void timeHeaderCheck(benchmark::State& state, const std::filesystem::path& path) {
    double ms = 0, judged = 0;
    for (auto _ : state) {
        ms += kovari::bench::millisecondsOf([&] { judged += kovari::ggufFault(path) ? 1 : 0; });
    }
    std::filesystem::remove(path);
    const double n = static_cast<double>(state.iterations());
    state.counters["check_cpu_ms"] = ms / n;
    state.counters["judged"] = judged / n;
}

void ModelFileCheckSparseCounts(benchmark::State& state) {
    const auto path = (std::filesystem::temp_directory_path() /
                       ("kovari-bench-sparse-" + std::to_string(::getpid()) + ".gguf"))
                          .string();
    const auto size = static_cast<std::uint64_t>(state.range(0)) << 30;
    std::string head = "GGUF";
    kovari::testing::putGguf<std::uint32_t>(head, 3);
    kovari::testing::putGguf<std::uint64_t>(head, 0);
    kovari::testing::putGguf<std::uint64_t>(head, (size - 24) / 13);
    std::ofstream(path, std::ios::binary) << head;
    std::filesystem::resize_file(path, size);
    timeHeaderCheck(state, path);
}
BENCHMARK(ModelFileCheckSparseCounts)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The most a header within the per-item bounds can cost: metadata arrays of empty strings (8 bytes
// each, every one read), each as long as allowed, until the header passes its byte bound.
void ModelFileCheckHeaderBound(benchmark::State& state) {
    const auto path = (std::filesystem::temp_directory_path() /
                       ("kovari-bench-bound-" + std::to_string(::getpid()) + ".gguf"))
                          .string();
    const auto items = kovari::ggufLimits.arrayItems;
    const int arrays = 4;
    std::string bytes = "GGUF";
    kovari::testing::putGguf<std::uint32_t>(bytes, 3);
    kovari::testing::putGguf<std::uint64_t>(bytes, 0);
    kovari::testing::putGguf<std::uint64_t>(bytes, arrays);
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < arrays; ++i) {
            kovari::testing::putGgufText(bytes, "a");
            kovari::testing::putGguf<std::uint32_t>(bytes, 9);
            kovari::testing::putGguf<std::uint32_t>(bytes, 8);
            kovari::testing::putGguf<std::uint64_t>(bytes, items);
            out << bytes;
            out.seekp(static_cast<std::streamoff>(8 * items), std::ios::cur);
            bytes.clear();
        }
    }
    std::filesystem::resize_file(path, arrays * (8 * items + 64));
    timeHeaderCheck(state, path);
}
BENCHMARK(ModelFileCheckHeaderBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

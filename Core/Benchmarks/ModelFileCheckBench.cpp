// The model-file check on the header of a real large model (256,000 tokens, 500,000 merges,
// about 16 MB) against one plain read of the same file, in the same iterations.
//
//   kovari-bench --benchmark_filter=ModelFileCheck
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "BenchClock.hpp"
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

}  // namespace

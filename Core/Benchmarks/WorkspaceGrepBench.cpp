// grep over a generated tree of 20,000 files (200 MB), with GNU grep -r on the same tree for scale.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "KovariWorkspace/PathRules.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"

namespace {

using kovari::workspace::DenyRules;
using kovari::workspace::Workspace;
using kovari::workspace::WorkspaceLimits;
using kovari::workspace::WorkspaceTools;

// 200 folders of 100 files, each about 10 KB of short text lines; one line in a thousand holds the
// word the searches look for. Built once per run and removed at exit.
class GrepTree {
public:
    static const GrepTree& get() {
        static const GrepTree tree;
        return tree;
    }
    const std::string& path() const { return path_; }
    ~GrepTree() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    GrepTree() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kovari-grep-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
        std::mt19937 random(7);
        std::ofstream(path_ + "/.gitignore") << "*.tmp\nbuild/\n";
        for (int folder = 0; folder < 200; ++folder) {
            std::string dir = path_ + "/module" + std::to_string(folder) + "/src";
            std::filesystem::create_directories(dir);
            for (int file = 0; file < 100; ++file) {
                std::string text;
                while (text.size() < 10000) {
                    std::uint32_t n = random();
                    text += n % 1000 == 0 ? "    resource needle_" + std::to_string(n) + " {}\n"
                                          : "    value_" + std::to_string(n) + " = " +
                                                std::to_string(n % 97) + "\n";
                }
                std::ofstream(dir + "/file" + std::to_string(file) + ".tf") << text;
            }
        }
    }
    std::string path_;
};

WorkspaceTools tools() {
    WorkspaceLimits limits;
    limits.grepFiles = 1000000;  // search the whole tree
    return WorkspaceTools(Workspace({GrepTree::get().path()}, DenyRules::defaults()), limits);
}

void BM_WorkspaceGrep(benchmark::State& state) {
    auto t = tools();
    for (auto _ : state) {
        auto outcome = t.grep("needle_[0-9]+", std::nullopt, std::nullopt, "count", false);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_WorkspaceGrep)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GnuGrepRecursive(benchmark::State& state) {
    std::string command = "grep -rcE 'needle_[0-9]+' '" + GrepTree::get().path() + "' > /dev/null";
    for (auto _ : state) {
        int status = std::system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_GnuGrepRecursive)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

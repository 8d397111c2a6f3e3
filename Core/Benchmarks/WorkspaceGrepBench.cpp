// grep and glob of the workspace tools beside GNU grep -rn and find, side by side in one run on
// two trees: a generated one (20,000 files, 200 MB) and a copy of this repository (its committed
// files, as a real source tree is shaped).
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

// A temporary folder filled once, removed at exit.
class TempTree {
public:
    explicit TempTree(void (*fill)(const std::string& root)) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kovari-grep-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
        fill(path_);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// 200 folders of 100 files, each about 10 KB of short text lines; one line in a thousand holds the
// word the searches look for.
const TempTree& syntheticTree() {
    static const TempTree tree([](const std::string& root) {
        std::mt19937 random(7);
        std::ofstream(root + "/.gitignore") << "*.tmp\nbuild/\n";
        for (int folder = 0; folder < 200; ++folder) {
            std::string dir = root + "/module" + std::to_string(folder) + "/src";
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
    });
    return tree;
}

// The committed files of the repository this benchmark was built from.
const TempTree& repositoryCopy() {
    static const TempTree tree([](const std::string& root) {
        // The compiler may name this file relative to the folder it built in, the program's own.
        std::filesystem::path file(__FILE__);
        if (file.is_relative())
            file = std::filesystem::read_symlink("/proc/self/exe").parent_path() / file;
        const auto source = file.parent_path().parent_path().parent_path();
        const std::string command =
            "git -C '" + source.string() + "' archive HEAD | tar -x -C '" + root + "'";
        if (std::system(command.c_str()) != 0) std::abort();
    });
    return tree;
}

struct Search {
    const TempTree& (*tree)();
    std::string regex;
    std::string glob;
};

// Index 0: the generated tree; 1: the repository copy.
const Search& search(const benchmark::State& state) {
    static const Search searches[] = {{syntheticTree, "needle_[0-9]+", "*.tf"},
                                      {repositoryCopy, "return [a-z]+\\(", "*.cpp"}};
    return searches[state.range(0)];
}

WorkspaceTools tools(const std::string& root) {
    WorkspaceLimits limits;
    limits.grepFiles = 1000000;  // search the whole tree
    limits.globResults = 1000000;
    limits.walkFiles = 1000000;
    return WorkspaceTools(Workspace({root}, DenyRules::defaults()), limits);
}

void run(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        int status = std::system(command.c_str());
        benchmark::DoNotOptimize(status);
    }
}

void BM_WorkspaceGrep(benchmark::State& state) {
    const Search& s = search(state);
    auto t = tools(s.tree().path());
    for (auto _ : state) {
        auto outcome = t.grep(s.regex, std::nullopt, std::nullopt, "count", false);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_WorkspaceGrep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GnuGrepRecursive(benchmark::State& state) {
    const Search& s = search(state);
    run(state, "grep -rnE '" + s.regex + "' '" + s.tree().path() + "' > /dev/null");
}
BENCHMARK(BM_GnuGrepRecursive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WorkspaceGlob(benchmark::State& state) {
    const Search& s = search(state);
    auto t = tools(s.tree().path());
    for (auto _ : state) {
        auto outcome = t.glob(s.glob, std::nullopt);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_WorkspaceGlob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Find(benchmark::State& state) {
    const Search& s = search(state);
    run(state, "find '" + s.tree().path() + "' -name '" + s.glob + "' > /dev/null");
}
BENCHMARK(BM_Find)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

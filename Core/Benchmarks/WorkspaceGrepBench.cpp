// grep (ten kinds of pattern) and glob of the workspace tools beside GNU grep -rn and find, side
// by side in one run on three trees: a generated one (20,000 files, 200 MB), a copy of this
// repository (its committed files, as a real source tree is shaped) and the system's C headers
// (/usr/include, read where they are).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "BenchClock.hpp"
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

const std::string systemHeaders = "/usr/include";

// The generated tree, the repository copy and the system headers.
std::string tree(std::int64_t index) {
    if (index == 2) return systemHeaders;
    return index == 0 ? syntheticTree().path() : repositoryCopy().path();
}

const char* const globs[] = {"*.tf", "*.cpp"};

// One pattern of each kind per tree: a literal, an expression that starts with one, both ignoring
// case, and expressions that do not start with a literal: a class first, the same ignoring case
// (by the flag, and by "(?i)" in front), an alternation first, and one that holds no literal text
// at all, with case and without.
struct PatternKind {
    const char* name;
    const char* patterns[3];  // per tree
    bool ignoreCase;
    bool inlineOption = false;  // "(?i)" in front of the pattern rather than the flag
};

const PatternKind kinds[] = {
    {"literal", {"needle_", "return", "return"}, false},
    {"regex", {"needle_[0-9]+", "return [a-z]+\\(", "return [a-z]+\\("}, false},
    {"literal_ignoring_case", {"NEEDLE", "RETURN", "RETURN"}, true},
    {"regex_ignoring_case", {"Needle_[0-9]+", "Return [a-z]+\\(", "Return [a-z]+\\("}, true},
    {"class_first", {"[0-9]+ \\{\\}", "[a-z]+_init\\(", "[a-z]+_init\\("}, false},
    {"class_first_ignoring_case", {"[0-9]+ \\{\\}", "[A-Z]+_INIT\\(", "[A-Z]+_INIT\\("}, true},
    {"alternation_first",
     {"(resource|module) needle", "(static|inline) bool", "(static|extern) inline"},
     false},
    {"no_literal", {"[0-9]{10}\\s\\S{2}", "[A-Z]{12,}", "[A-Z]{12,}"}, false},
    {"no_literal_ignoring_case", {"[A-Z]{6}.[0-9]{9,}", "[A-Z]{12,}", "[A-Z]{12,}"}, true},
    {"class_first_inline_option",
     {"[A-Z]+_[0-9]+ \\{\\}", "[a-z]+_INIT\\(", "[a-z]+_INIT\\("},
     true,
     true},
};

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

// grep of the workspace tools and GNU grep -rn (-i when ignoring case) on the same tree with the
// same pattern, in the same iterations. Arguments: tree, pattern kind.
void BM_WorkspaceGrep(benchmark::State& state) {
    const std::string root = tree(state.range(0));
    const auto& kind = kinds[state.range(1)];
    const std::string pattern = kind.patterns[state.range(0)];
    const std::string ours = kind.inlineOption ? "(?i)" + pattern : pattern;
    const bool flag = kind.ignoreCase && !kind.inlineOption;
    const std::string gnu = std::string("grep -rnE") + (kind.ignoreCase ? "i" : "") + " '" +
                            pattern + "' '" + root + "' > /dev/null";
    auto t = tools(root);
    double mine = 0, theirs = 0;
    for (auto _ : state) {
        auto start = kovari::bench::Clock::now();
        benchmark::DoNotOptimize(t.grep(ours, std::nullopt, std::nullopt, "count", flag));
        mine += kovari::bench::secondsSince(start);
        start = kovari::bench::Clock::now();
        benchmark::DoNotOptimize(std::system(gnu.c_str()));
        theirs += kovari::bench::secondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.SetLabel(kind.name);
    state.counters["grep_ms"] = mine / n * 1e3;
    state.counters["gnu_grep_ms"] = theirs / n * 1e3;
    state.counters["over_gnu_grep"] = mine / theirs;  // goal: at most 1.5
}
BENCHMARK(BM_WorkspaceGrep)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_WorkspaceGlob(benchmark::State& state) {
    auto t = tools(tree(state.range(0)));
    for (auto _ : state) {
        auto outcome = t.glob(globs[state.range(0)], std::nullopt);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_WorkspaceGlob)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Find(benchmark::State& state) {
    run(state,
        "find '" + tree(state.range(0)) + "' -name '" + globs[state.range(0)] + "' > /dev/null");
}
BENCHMARK(BM_Find)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// A pattern that backtracks on every line of one file (each line stays under the matcher's own
// limit per line; CR LF line ends keep the linear-time filter from passing over them) with a call
// time of 2 s: the wall time of the call, which the call time bounds. Argument: the file's size in
// KB.
void BM_WorkspaceGrepBacktrackingFile(benchmark::State& state) {
    std::string root = (std::filesystem::temp_directory_path() / "kovari-grep-XXXXXX").string();
    if (!::mkdtemp(root.data())) std::abort();
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0)) * 1024)
        text += "words and more words here ok!\r\n";
    std::ofstream(root + "/slow.txt") << text;
    auto t = tools(root).withCallTime(std::chrono::seconds(2));
    std::string outcome;
    for (auto _ : state) {
        outcome = t.grep("(?i)(\\w+\\s*)+$", std::nullopt, std::nullopt, "count", false).text;
    }
    std::filesystem::remove_all(root);
    state.SetLabel(outcome.substr(outcome.rfind('\n') + 1));
}
BENCHMARK(BM_WorkspaceGrepBacktrackingFile)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

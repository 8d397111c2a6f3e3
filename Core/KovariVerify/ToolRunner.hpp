// ToolRunner: runs one outside tool with arguments, folder, environment, a time limit and the
// thread's stop token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kovari::ToolRunner {

struct Result {
    std::int32_t code = 0;
    std::string output;  // standard output then standard error, UTF-8, line ends as LF
    // Set when the run says nothing of the tool's input: the tool crashed (ended by a signal of its
    // own, or a Go panic), could not be started, or did not end within its time limit. A short
    // Korean reason naming the tool by its file name only (no path of this machine); a check reads
    // it as "not checked", never as the input's fault.
    std::optional<std::string> crash = std::nullopt;
    bool operator==(const Result&) const = default;
};

inline constexpr std::int32_t launchFailed = 127;
inline constexpr std::int32_t timedOut = 124;
// Per captured stream; beyond it the head and the tail are kept with a note between them.
inline constexpr std::size_t outputCap = 8u << 20;

// The reason given when an argument holds a NUL byte, which no program can be given.
inline constexpr std::string_view nulArgument = "명령에 NUL 문자가 들어 있어서 실행하지 않았어요";

// Runs argv[0] (a program path) with the other elements as arguments, in `folder`, with the base
// environment plus `environment` (given values win), standard input from the null device, in a
// process group of its own. A launch failure gives (127, "<program>: <reason>") with `crash` set
// (an argument holding a NUL byte is never launched: `nulArgument`), a time-out
// (124, "timeout after <whole seconds>s", the reason in `crash`) after the whole group was stopped.
// Nothing the tool started outlives the call, not even a grandchild that left its group or session.
// The tool and everything it starts write only beneath `folder` and to the null device (a Landlock
// ruleset; TMPDIR is `folder` unless `environment` says otherwise). Where the kernel has no
// Landlock, a line whose output option names a path outside `folder` is not run (127, the reason in
// `crash`, see OutputPaths.hpp); with it, such a line that fails has that reason in `crash`: the
// failure may be the ruleset's doing.
// Throws only Cancelled, when the stop token of the thread's CancelScope is requested: a running
// tool is then killed with everything below it at once, and no further tool starts. Calls are
// independent and may run on several threads at once.
Result run(const std::vector<std::string>& argv, const std::filesystem::path& folder,
           const std::map<std::string, std::string>& environment, double timeLimitSeconds);

// For tests: while it lives, every tool run of the process gets `factor` times the time limit it
// asks for: below 1 a test reaches a limit at once, above 1 real tools on a loaded machine end
// within theirs. Process-wide; one at a time. Outside any, the factor is KOVARI_TOOL_TIME_SCALE's
// (for tests that run the Core as a program) when it is a number from 1 to maxEnvironmentScale:
// it only ever raises the limits.
inline constexpr double maxEnvironmentScale = 10;
class ScopedTimeLimitScale {
public:
    explicit ScopedTimeLimitScale(double factor);
    ~ScopedTimeLimitScale();
    ScopedTimeLimitScale(const ScopedTimeLimitScale&) = delete;
    ScopedTimeLimitScale& operator=(const ScopedTimeLimitScale&) = delete;

private:
    double previous_;
};

// While it lives, the tool runs of its thread watch `stop`. A verification sets it once on its
// thread rather than through the signature of every check and probe between it and the runner.
// Nests; used on the thread that made it only.
class CancelScope {
public:
    explicit CancelScope(std::stop_token stop);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    std::stop_token previous_;
};

// The stop token of the thread's innermost CancelScope (none outside any), for the threads a check
// starts to run its tools side by side.
std::stop_token currentStop();

}  // namespace kovari::ToolRunner

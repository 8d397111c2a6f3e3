// The tool runner: one captured run through the launcher, with the tool's environment laid over
// the base one, the thread's stop token, and the result in the runner's terms.
#include "KovariVerify/ToolRunner.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "KovariKit/Cancel.hpp"
#include "KovariKit/Platform.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/OutputPaths.hpp"
#include "System/Environment.hpp"
#include "System/KoreanParticles.hpp"
#include "System/Landlock.hpp"
#include "System/ProcessLauncher.hpp"
#include "System/UniqueFd.hpp"
#include "System/Utf8.hpp"

namespace kovari::ToolRunner {
namespace {

std::string decodeJoined(const std::string& out, const std::string& err) {
    std::string text = sys::lossyUtf8(out) + sys::lossyUtf8(err);
    return replacedAll(replacedAll(text, "\r\n", "\n"), "\r", "\n");
}

std::int32_t exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The base environment with `given` laid over it; the tool's temporary files go to its folder,
// the only place it may write, unless `given` says otherwise.
std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& given,
                                            const std::filesystem::path& folder) {
    std::map<std::string, std::string> merged = Platform::baseEnvironment();
    std::error_code error;
    if (!folder.empty()) merged["TMPDIR"] = std::filesystem::absolute(folder, error).string();
    for (const auto& [name, value] : given) merged[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    return entries;
}

// A Go runtime panic ("panic: …" then a goroutine dump) or a fatal runtime error, at a line start.
bool goCrash(const std::string& output) {
    const bool dump = output.find("\ngoroutine ") != std::string::npos;
    auto atLineStart = [&](std::string_view marker) {
        for (std::size_t at = output.find(marker); at != std::string::npos;
             at = output.find(marker, at + 1))
            if (at == 0 || output[at - 1] == '\n') return true;
        return false;
    };
    return dump && (atLineStart("panic: ") || atLineStart("fatal error: "));
}

// Why the tool's run says nothing about its input, or none when it ended on its own.
std::optional<std::string> crashOf(const std::string& name, int status, const std::string& output) {
    if (WIFSIGNALED(status))
        return sys::withParticle(name, sys::Particle::subject) + " 비정상 종료했어요(신호 " +
               std::to_string(WTERMSIG(status)) + ")";
    if (goCrash(output))
        return sys::withParticle(name, sys::Particle::subject) + " 비정상 종료했어요(panic)";
    return std::nullopt;
}

// Holds the tool's writes inside its folder and to the null device, whatever its command line
// names: a Landlock ruleset in `spec`, owned by `ruleset`. Where the kernel has none, a line whose
// output option names a path outside the folder is not run: the result that says so.
std::optional<Result> confine(sys::launcher::Spec& spec, sys::UniqueFd& ruleset,
                              const std::optional<std::string>& outside, const std::string& name) {
    if (sys::landlock::abi() == 0) {
        if (!outside) return std::nullopt;
        const std::string reason = OutputPaths::notRunReason(*outside);
        return Result{launchFailed, spec.argv.front() + ": " + reason, reason};
    }
    std::error_code error;
    auto made = sys::landlock::writesOnlyBeneath({std::filesystem::absolute(spec.folder, error)},
                                                 {std::filesystem::path(Platform::nullDevice())});
    if (!made)
        return Result{launchFailed, spec.argv.front() + ": " + std::strerror(made.error()),
                      sys::withParticle(name, sys::Particle::object) + " 실행하지 못했어요"};
    ruleset = std::move(*made);
    spec.ruleset = ruleset.get();
    return std::nullopt;
}

// The stop token of the thread's innermost CancelScope; none outside any.
thread_local std::stop_token threadStop;

// The scale of every time limit: a ScopedTimeLimitScale's, else (0) the environment's.
std::atomic<double> timeLimitScale = 0;

double environmentScale() {
    static const double scale = [] {
        const std::optional<std::string> text = sys::environmentVariable("KOVARI_TOOL_TIME_SCALE");
        if (!text || text->empty() || text->size() > 8) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text->c_str(), &end);
        const bool whole = end == text->c_str() + text->size();
        return whole && value >= 1 && value <= maxEnvironmentScale ? value : 1.0;
    }();
    return scale;
}

}  // namespace

ScopedTimeLimitScale::ScopedTimeLimitScale(double factor)
    : previous_(timeLimitScale.exchange(factor)) {}

ScopedTimeLimitScale::~ScopedTimeLimitScale() {
    timeLimitScale = previous_;
}

CancelScope::CancelScope(std::stop_token stop) : previous_(std::exchange(threadStop, stop)) {}

CancelScope::~CancelScope() {
    threadStop = std::move(previous_);
}

std::stop_token currentStop() {
    return threadStop;
}

Result run(const std::vector<std::string>& argv, const std::filesystem::path& folder,
           const std::map<std::string, std::string>& environment, double timeLimitSeconds) {
    const std::string program = argv.empty() ? std::string() : argv.front();
    const double scale = timeLimitScale;
    timeLimitSeconds *= scale > 0 ? scale : environmentScale();
    const auto limit = std::chrono::duration_cast<sys::launcher::Clock::duration>(
        std::chrono::duration<double>(std::clamp(timeLimitSeconds, 0.0, 1e7)));
    sys::launcher::Spec spec;
    spec.argv = argv;
    spec.folder = folder;
    spec.environment = environmentEntries(environment, folder);
    throwIfCancelled(threadStop);  // a cancelled verification starts nothing more
    const std::string name = std::filesystem::path(program).filename().string();
    const auto holdsNul = [](const std::string& word) {
        return word.find('\0') != std::string::npos;
    };
    if (std::any_of(spec.argv.begin(), spec.argv.end(), holdsNul) ||
        (spec.environment &&
         std::any_of(spec.environment->begin(), spec.environment->end(), holdsNul)))
        return {launchFailed, program + ": " + std::strerror(EINVAL), std::string(nulArgument)};
    std::error_code error;
    const std::optional<std::string> outside =
        OutputPaths::outsideOption(argv, std::filesystem::absolute(folder, error));
    sys::UniqueFd ruleset;
    if (std::optional<Result> refused = confine(spec, ruleset, outside, name))
        return *std::move(refused);
    sys::launcher::Captured run;
    try {
        run = sys::launcher::capture(std::move(spec), limit, outputCap, threadStop);
    } catch (const std::system_error& error) {
        return {launchFailed, program + ": " + std::strerror(error.code().value()),
                sys::withParticle(name, sys::Particle::object) + " 실행하지 못했어요"};
    }
    if (run.cancelled) throw Cancelled();
    if (run.timedOut) {
        const std::string whole =
            std::to_string(static_cast<long long>(std::trunc(timeLimitSeconds)));
        return {timedOut, "timeout after " + whole + "s",
                sys::withParticle(name, sys::Particle::subject) + " 제한 시간(" + whole +
                    "초) 안에 끝나지 않았어요"};
    }
    std::string output = decodeJoined(run.output, run.error);
    std::optional<std::string> crash = crashOf(name, run.status, output);
    // A write held inside the folder may be what failed: the check's doing, not the answer's.
    if (outside && !crash && run.status != 0) crash = OutputPaths::heldReason(*outside);
    return {exitCode(run.status), std::move(output), std::move(crash)};
}

}  // namespace kovari::ToolRunner

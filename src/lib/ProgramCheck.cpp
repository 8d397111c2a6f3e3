#include "lib/ProgramCheck.hpp"

#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "System/ProcessLauncher.hpp"
#include "System/Utf8.hpp"
#include "base/Platform.hpp"
#include "lib/Semver.hpp"

namespace kovari::shell {

namespace {

// The most of a program's own words quoted back to the user.
constexpr std::size_t kQuotedBytes = 200;

// The first line of a stream, shortened to kQuotedBytes, as valid UTF-8; empty when there is none.
std::string first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    return sys::lossyUtf8(text.substr(0, kQuotedBytes));
}

// " (<quoted>)", or nothing when there is nothing to quote.
std::string in_brackets(const std::string& quoted) {
    return quoted.empty() ? std::string() : " (" + quoted + ")";
}

// Why the system refused to start the program at all (execve's error).
std::string start_fault(int err) {
    switch (err) {
        case ENOENT:  // the file is there (it was checked): its interpreter is not
            return "이 프로그램을 실행해 줄 로더(인터프리터)가 이 컴퓨터에 없어요" +
                   in_brackets(platform::os_error_text(err));
        case EIO:  // the kernel read past the end of the file
            return "중간에 잘린 파일이라 실행하지 못했어요" +
                   in_brackets(platform::os_error_text(err));
        default:
            return "실행하지 못했어요: " + platform::os_error_sentence(err);
    }
}

// Whether `output` is the one line "<name> <version>" (its line end may be missing), and when not,
// what it said instead.
std::optional<std::string> version_line_fault(std::string_view output, std::string_view name,
                                              std::string_view version) {
    const std::string_view line = output.substr(0, output.find('\n'));
    const std::string expected = std::string(name) + " ";
    if (!line.starts_with(expected))
        return "실행해 보니 자기 이름과 버전을 알리지 않았어요" + in_brackets(first_line(output));
    const auto said = parse_semver(line.substr(expected.size()));
    if (!said)
        return "실행해 보니 이름 뒤에 버전을 알아볼 수 없게 적었어요" +
               in_brackets(first_line(line));
    // The release's version by precedence, build metadata ignored as in the offer rule.
    const auto release = parse_semver(version);
    if (!release || compare_semver(*said, *release) != 0) {
        return "실행해 보니 이 업데이트의 버전(" + sys::lossyUtf8(version.substr(0, kQuotedBytes)) +
               ")이 아닌 " + first_line(line.substr(expected.size())) + " 버전이라고 알렸어요";
    }
    const std::string_view rest = output.substr(std::min(output.size(), line.size() + 1));
    if (!rest.empty())
        return "실행해 보니 이름과 버전 한 줄 뒤에 다른 줄도 적었어요" +
               in_brackets(first_line(rest));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> trial_run_fault(const std::filesystem::path& program,
                                           std::string_view name, std::string_view version) {
    sys::launcher::Spec spec;
    spec.argv = {program.string(), "--version"};
    sys::launcher::Captured run;
    try {
        run = sys::launcher::capture(std::move(spec), kTrialRunLimit, kTrialOutputCap);
    } catch (const std::system_error& error) {
        // The launcher names the program whose start failed; anything else (its guard missing,
        // no process left) is this program's own fault, not the update's, and still refuses it.
        if (std::string_view(error.what()).starts_with(program.string() + ":"))
            return start_fault(error.code().value());
        return "시험 삼아 실행해 보지 못했어요: " +
               platform::os_error_sentence(error.code().value());
    }
    if (run.status == -1 && !run.timedOut) return std::string("실행 결과를 알지 못했어요");
    const std::string said = first_line(run.error);
    if (run.timedOut) {
        return "실행해 보니 " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(kTrialRunLimit).count()) +
               "초 안에 끝나지 않았어요";
    }
    if (WIFSIGNALED(run.status)) {
        const char* signal = ::sigdescr_np(WTERMSIG(run.status));
        return "실행하자마자 비정상으로 끝났어요 (signal " + std::to_string(WTERMSIG(run.status)) +
               (signal != nullptr ? std::string(": ") + signal : std::string()) + ")";
    }
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        const int code = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
        return "실행하자 오류로 끝났어요 (exit " + std::to_string(code) +
               (said.empty() ? std::string() : ": " + said) + ")";
    }
    return version_line_fault(run.output, name, version);
}

std::string executable_fault_text(sys::ExecutableFault fault) {
    switch (fault) {
        case sys::ExecutableFault::unreadable:
            return "읽을 수 없는 파일이에요";
        case sys::ExecutableFault::empty:
            return "빈 파일이에요";
        case sys::ExecutableFault::notElf:
            return "실행 파일이 아니에요";
        case sys::ExecutableFault::otherMachine:
            return "이 컴퓨터와 다른 종류의 컴퓨터에서 쓰는 프로그램이에요";
        case sys::ExecutableFault::notAProgram:
            return "실행할 수 있는 프로그램이 아닌 ELF 파일이에요";
        case sys::ExecutableFault::truncated:
            return "중간에 잘린 파일이에요";
    }
    return "실행 파일이 아니에요";
}

}  // namespace kovari::shell

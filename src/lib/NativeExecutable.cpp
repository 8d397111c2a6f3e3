// ELF header checks (class, byte order, processor, type and the program headers' place) and the
// trial run of a program.
#include "lib/NativeExecutable.hpp"

#include <elf.h>
#include <link.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "System/Files.hpp"
#include "System/ProcessLauncher.hpp"
#include "System/Utf8.hpp"
#include "base/Platform.hpp"
#include "lib/Semver.hpp"

namespace kovari::shell {

namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

#if defined(__x86_64__)
constexpr ElfW(Half) kNativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr ElfW(Half) kNativeMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr ElfW(Half) kNativeMachine = EM_386;
#elif defined(__arm__)
constexpr ElfW(Half) kNativeMachine = EM_ARM;
#elif defined(__riscv)
constexpr ElfW(Half) kNativeMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr ElfW(Half) kNativeMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr ElfW(Half) kNativeMachine = EM_S390;
#else
#error "the ELF machine code of this processor is not known here"
#endif

// The header's own fields, the file's size given.
std::optional<ExecutableFault> header_fault(const Header& header, std::uint64_t size) {
    if (header.e_ident[EI_CLASS] != kNativeClass || header.e_ident[EI_DATA] != kNativeData ||
        header.e_machine != kNativeMachine) {
        return ExecutableFault::otherMachine;
    }
    if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
        (header.e_type != ET_EXEC && header.e_type != ET_DYN) ||
        header.e_ehsize != sizeof(Header) || header.e_phentsize != sizeof(ProgramHeader) ||
        header.e_phnum == 0) {
        return ExecutableFault::notAProgram;
    }
    // Compared without overflow: at most 65535 headers of a fixed size.
    const std::uint64_t headersEnd =
        std::uint64_t{header.e_phnum} * sizeof(ProgramHeader) + header.e_phoff;
    if (header.e_phoff > size || headersEnd > size) return ExecutableFault::truncated;
    return std::nullopt;
}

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

}  // namespace

std::optional<std::string> trial_run_fault(const std::filesystem::path& program,
                                           std::string_view name) {
    namespace launcher = sys::ProcessLauncher;
    launcher::Spec spec;
    spec.argv = {program.string(), "--version"};
    launcher::Captured run;
    try {
        run = launcher::capture(std::move(spec), kTrialRunLimit, kTrialOutputCap);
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
    // One line: the program's own name and a version.
    const std::string expected = std::string(name) + " ";
    const std::string_view output = run.output;
    const bool oneLine =
        !output.empty() && output.back() == '\n' && output.find('\n') == output.size() - 1;
    if (!oneLine || !output.starts_with(expected) ||
        !parse_semver(output.substr(expected.size(), output.size() - expected.size() - 1)))
        return "실행해 보니 자기 이름과 버전을 알리지 않았어요" + in_brackets(first_line(output));
    return std::nullopt;
}

std::optional<ExecutableFault> native_executable_fault(const std::filesystem::path& file) {
    const sys::RegularFile opened = sys::openRegularFile(file, O_RDONLY, sys::Links::Refuse);
    if (!opened) return ExecutableFault::unreadable;
    const sys::CappedRead read = sys::readCapped(opened.fd.get(), sizeof(Header));
    if (!read.ok()) return ExecutableFault::unreadable;
    if (read.bytes.empty()) return ExecutableFault::empty;
    if (read.bytes.size() < SELFMAG || std::memcmp(read.bytes.data(), ELFMAG, SELFMAG) != 0)
        return ExecutableFault::notElf;
    if (read.bytes.size() < sizeof(Header)) return ExecutableFault::truncated;
    Header header{};
    std::memcpy(&header, read.bytes.data(), sizeof header);
    return header_fault(header, opened.size);
}

std::string executable_fault_text(ExecutableFault fault) {
    switch (fault) {
        case ExecutableFault::unreadable:
            return "읽을 수 없는 파일이에요";
        case ExecutableFault::empty:
            return "빈 파일이에요";
        case ExecutableFault::notElf:
            return "실행 파일이 아니에요";
        case ExecutableFault::otherMachine:
            return "이 컴퓨터와 다른 종류의 컴퓨터에서 쓰는 프로그램이에요";
        case ExecutableFault::notAProgram:
            return "실행할 수 있는 프로그램이 아닌 ELF 파일이에요";
        case ExecutableFault::truncated:
            return "중간에 잘린 파일이에요";
    }
    return "실행 파일이 아니에요";
}

}  // namespace kovari::shell

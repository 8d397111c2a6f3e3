// Whether a file is a program this machine can run: told first by its ELF header, then proven by
// running it once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kovari::shell {

// What makes a file no program of this machine. Absent: an ELF executable or position-independent
// executable of this machine's class, byte order and processor, whose program headers lie inside
// the file. Reads at most the header (64 bytes); a file that is not a regular one is refused
// without blocking.
enum class ExecutableFault { unreadable, empty, notElf, otherMachine, notAProgram, truncated };

std::optional<ExecutableFault> native_executable_fault(const std::filesystem::path& file);

// The fault as the end of a Korean sentence for the user ("빈 파일이에요").
std::string executable_fault_text(ExecutableFault fault);

// How long a trial run may take (a slow machine loading a large program's libraries included),
// and how much of each of its output streams is kept.
inline constexpr auto kTrialRunLimit = std::chrono::seconds(60);
inline constexpr std::size_t kTrialOutputCap = 4096;

// Runs `program --version` once through the launcher, bounded by kTrialRunLimit, and checks that
// it exits 0 having printed exactly one line "<name> <semantic version>": what the header cannot
// tell (a file cut short, a missing interpreter or library, a shared library in a program's place)
// shows here. Why it is not a program that runs, as the end of a Korean sentence for the user (the
// system's own text may follow in brackets); nothing when it ran as it should.
std::optional<std::string> trial_run_fault(const std::filesystem::path& program,
                                           std::string_view name);

}  // namespace kovari::shell

// The update's checks that a new program runs on this machine: the Korean reason for a file whose
// ELF header is no program of this machine (System/NativeExecutable.hpp), and a trial run.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "System/NativeExecutable.hpp"

namespace kovari::shell {

// The fault as the end of a Korean sentence for the user ("빈 파일이에요").
std::string executable_fault_text(sys::ExecutableFault fault);

// How long a trial run may take (a slow machine loading a large program's libraries included),
// and how much of each of its output streams is kept.
inline constexpr auto kTrialRunLimit = std::chrono::seconds(60);
inline constexpr std::size_t kTrialOutputCap = 4096;

// Runs `program --version` once through the launcher, bounded by kTrialRunLimit, and checks that
// it exits 0 having printed exactly one line "<name> <version>" (its line end may be missing), the
// version the release's own by precedence: what the header cannot
// tell (a file cut short, a missing interpreter or library, a shared library in a program's place)
// shows here. Why it is not a program that runs, as the end of a Korean sentence for the user (the
// system's own text may follow in brackets); nothing when it ran as it should.
std::optional<std::string> trial_run_fault(const std::filesystem::path& program,
                                           std::string_view name, std::string_view version);

}  // namespace kovari::shell

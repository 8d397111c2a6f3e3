// Whether a file is a program of this machine, as its ELF header tells: class, byte order,
// processor, type and the program headers' place.
#pragma once

#include <filesystem>
#include <optional>

namespace kovari::sys {

// What makes a file no program of this machine. Absent: an ELF executable or position-independent
// executable of this machine's class, byte order and processor, whose program headers lie inside
// the file. Reads at most the header (64 bytes); a file that is not a regular one is refused
// without blocking.
enum class ExecutableFault { unreadable, empty, notElf, otherMachine, notAProgram, truncated };

[[nodiscard]] std::optional<ExecutableFault> nativeExecutableFault(
    const std::filesystem::path& file);

}  // namespace kovari::sys

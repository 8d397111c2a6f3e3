// Whether a file is a program this machine can run, told by its ELF header alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kovari::shell {

// What makes a file no program of this machine. Absent: an ELF executable or position-independent
// executable of this machine's class, byte order and processor, whose program headers lie inside
// the file. Reads at most the header (64 bytes); a file that is not a regular one is refused
// without blocking.
enum class ExecutableFault { unreadable, empty, notElf, otherMachine, notAProgram, truncated };

std::optional<ExecutableFault> native_executable_fault(const std::filesystem::path& file);

// The fault as the end of a Korean sentence for the user ("빈 파일이에요").
std::string executable_fault_text(ExecutableFault fault);

}  // namespace kovari::shell

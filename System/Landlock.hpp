// Landlock: a ruleset that confines where a program writes (the kernel's Landlock, open to an
// unprivileged process; raw system calls, no library). The launcher applies it in the program's
// own process right before the exec (Spec::ruleset), so it binds the program and everything
// below it.
#pragma once

#include <filesystem>
#include <vector>

#include "System/Result.hpp"
#include "System/UniqueFd.hpp"

namespace kovari::sys::landlock {

// The kernel's Landlock ABI version; 0 where it has none or it is turned off, and where
// KOVARI_NO_LANDLOCK is set in the environment (tests of the way without it).
int abi();

// A ruleset that handles every kind of write the kernel's ABI knows (writing to a file, making,
// removing, renaming, linking and truncating) and allows it only beneath `folders` and, of files,
// writing to `files` (the null device, say). Reading and executing are not handled: they stay as
// they are. ENOSYS where abi() is 0; a folder or file that cannot be opened gives its errno.
Result<UniqueFd> writesOnlyBeneath(const std::vector<std::filesystem::path>& folders,
                                   const std::vector<std::filesystem::path>& files);

}  // namespace kovari::sys::landlock

// Landlock rulesets by raw system calls.
#include "System/Landlock.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "System/Environment.hpp"

namespace kovari::sys::landlock {
namespace {

constexpr std::uint64_t fileWrites = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr std::uint64_t folderWrites =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;
// Renaming and linking across folders (ABI 2) and truncating (ABI 3).
constexpr std::uint64_t referWrites = LANDLOCK_ACCESS_FS_REFER;
constexpr std::uint64_t truncateWrites = 1ULL << 14;

// The writes that the kernel's ABI handles, for folders or for files.
std::uint64_t handled(int version, bool folder) {
    // A rule on a plain file may carry only rights that apply to files; the kernel answers EINVAL
    // to folder rights such as MAKE_REG there, so the two sets stay apart.
    std::uint64_t access = folder ? folderWrites : fileWrites;
    // A bit the running kernel doesn't know makes the call fail with EINVAL, hence the version
    // steps: ABI 1 gives a folder just folderWrites, ABI 2 adds referWrites, ABI 3 adds
    // truncateWrites too.
    if (version >= 2 && folder) access |= referWrites;
    if (version >= 3) access |= truncateWrites;
    return access;
}

// `access` must be a subset of what the ruleset handles, or the kernel refuses the rule.
Result<void> allow(int ruleset, const std::filesystem::path& path, std::uint64_t access) {
    // O_PATH names the place without opening it for reading or writing. The descriptor is needed
    // only until the rule is added.
    const UniqueFd opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!opened) return Errno{errno};
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access;
    rule.parent_fd = opened.get();
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
        return Errno{errno};
    return {};
}

}  // namespace

int abi() {
    if (environmentVariable("KOVARI_NO_LANDLOCK")) return 0;
    // With this flag the call creates no ruleset and returns the version number; a failure (-1)
    // becomes 0 below.
    const long version =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
}

Result<UniqueFd> writesOnlyBeneath(const std::vector<std::filesystem::path>& folders,
                                   const std::vector<std::filesystem::path>& files) {
    const int version = abi();
    if (version == 0) return Errno{ENOSYS};
    landlock_ruleset_attr attributes{};
    // What is handled here is denied unless a rule below allows it, so two empty lists deny every
    // handled write.
    attributes.handled_access_fs = handled(version, true);
    UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes,
                                                sizeof attributes.handled_access_fs, 0)));
    if (!ruleset) return Errno{errno};
    for (const std::filesystem::path& folder : folders)
        if (const Result<void> added = allow(ruleset.get(), folder, handled(version, true)); !added)
            return Errno{added.error()};
    for (const std::filesystem::path& file : files)
        if (const Result<void> added = allow(ruleset.get(), file, handled(version, false)); !added)
            return Errno{added.error()};
    // The ruleset is only built here; it restricts nothing until a process enforces it on itself.
    return ruleset;
}

}  // namespace kovari::sys::landlock

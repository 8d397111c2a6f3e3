// Semantic versions: parsing and precedence (build metadata ignored), for the updater's offer rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovari::shell {

struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers
    std::string build;             // build metadata, never compared
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; nothing for anything else (leading zeros included).
std::optional<Semver> parse_semver(std::string_view text);

// <0, 0, >0 by semver precedence.
int compare_semver(const Semver& a, const Semver& b);

// The updater's comparator: true only when `release` is strictly newer than `running`. A lower
// version, or the same one with other build metadata, is not offered: whoever controls the update
// address must not be able to roll the program back to an older signed release.
bool versions_differ(const Semver& running, const Semver& release);

}  // namespace kovari::shell

// Semantic-version parsing and precedence.
#include "lib/Semver.hpp"

#include <algorithm>
#include <charconv>

namespace kovari::shell {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses leading zeros ("01", though "0" is fine) and values that do not fit 64 bits, where
// from_chars reports out of range.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool identifier_ok(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Returns at least one part and keeps empty ones: "1." gives "1" and "". The callers' checks then
// refuse stray dots and a bare trailing "-" or "+".
std::vector<std::string> split_dots(std::string_view text) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        parts.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<Semver> parse_semver(std::string_view text) {
    Semver version;
    // Build metadata is cut off first because it may contain dashes: in "1.0.0+a-b" the dash
    // starts no pre-release.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        for (const std::string& part : split_dots(version.build)) {
            if (!identifier_ok(part)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        version.pre = split_dots(text.substr(dash + 1));
        for (const std::string& part : version.pre) {
            // Numeric identifiers must also fit `number`, so `compare_semver` can rely on their
            // values for any parsed version. Build parts may have leading zeros.
            if (!identifier_ok(part) || (all_digits(part) && !number(part))) return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    const std::vector<std::string> core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Returns -1, 0 or 1 as `a` ranks below, equal to or above `b`; build metadata is not compared.
int compare_semver(const Semver& a, const Semver& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    // The first differing identifier decides. For rc.2 against rc.10, "rc" ties and then 2 < 10
    // gives -1, where a text comparison would put "10" first.
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        const bool xNum = all_digits(x), yNum = all_digits(y);
        if (xNum && yNum) {
            const auto nx = number(x).value_or(0), ny = number(y).value_or(0);
            if (nx != ny) return nx < ny ? -1 : 1;
        } else if (xNum != yNum) {
            return xNum ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (x != y) {
            // Byte order, so uppercase letters rank below lowercase ones.
            return x < y ? -1 : 1;
        }
    }
    // With all shared identifiers equal, the longer list ranks higher: alpha is below alpha.1.
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

// True only when `release` ranks above `running`; an older release, or one differing in build
// metadata alone, gives false. Swapping the arguments reverses the answer.
bool versions_differ(const Semver& running, const Semver& release) {
    return compare_semver(release, running) > 0;
}

}  // namespace kovari::shell

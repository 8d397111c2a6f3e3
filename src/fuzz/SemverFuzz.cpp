// Fuzz target: release version texts; the input holds two versions separated by a NUL byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/Semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const auto a = kovari::shell::parse_semver(input.substr(0, cut));
    const auto b = kovari::shell::parse_semver(
        cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
    if (a && b) {
        (void)kovari::shell::compare_semver(*a, *b);
        (void)kovari::shell::versions_differ(*a, *b);
    }
    return 0;
}

// Fuzz target: workspace path patterns, deny rules and ignore files. The input is a pattern (or
// an ignore file) and a path, separated by a NUL byte.
#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/Text.hpp"
#include "KovariWorkspace/PathRules.hpp"
#include "System/Utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kovari::workspace;
    auto [first, second] = kovari::fuzz::split(kovari::fuzz::text(data, size));
    const std::string pattern = kovari::sys::lossyUtf8(first);
    const std::string path = kovari::sys::lossyUtf8(second);
    (void)pathComponents(path);
    (void)PathPattern::toRegex(pattern);
    (void)PathPattern(pattern).test(path);
    (void)PathPattern(pattern, true).test(path);
    const DenyRules deny({pattern});
    (void)deny.denies(path);
    (void)deny.deniesName(path);
    (void)DenyRules::defaults().denies(path);
    IgnoreRules ignore(pattern, "");
    (void)ignore.decision(path, false);
    (void)ignore.decision(path, true);
    (void)IgnoreStack().adding(std::move(ignore)).ignores(path, false);
    return 0;
}

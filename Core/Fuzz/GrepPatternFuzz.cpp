// Fuzz target: grep's pattern reader and the line filters it builds. The input is a pattern and a
// text, separated by a NUL byte. Every line of the text that the matcher accepts must pass both
// filters; the target aborts when one would skip it.
#include <cstdlib>

#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/Text.hpp"
#include "KovariWorkspace/LineFilter.hpp"
#include "KovariWorkspace/LinearScan.hpp"
#include "KovariWorkspace/PatternMatcher.hpp"
#include "KovariWorkspace/PatternSyntax.hpp"
#include "System/Utf8.hpp"

namespace {

using namespace kovari::workspace;

// Lines end at LF, and a CR before it is not part of the line (as grep reads them).
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::size_t stop = end;
        if (end < text.size() && stop > start && text[stop - 1] == '\r') --stop;
        visit(start, stop);
        start = next;
    }
}

void checkFilters(const PatternNode& tree, const std::string& pattern, const std::string& text,
                  bool ignoreCase) {
    const PatternMatcher matcher(pattern, {ignoreCase, false, 200});
    auto literal = LineFilter::of(tree, pattern, ignoreCase);
    auto linear = LinearScan::of(tree, ignoreCase);
    if (literal) literal->prepare(text);
    if (linear) linear->prepare(text);
    forEachLine(text, [&](std::size_t begin, std::size_t end) {
        if (matcher.search(std::string_view(text).substr(begin, end - begin)) != true) return;
        if (literal) {
            const std::size_t hit = literal->next(begin);
            if (hit == std::string::npos || hit > end) std::abort();
        }
        if (linear) {
            const std::size_t hit = linear->next(begin);
            if (hit == std::string::npos || hit > end || !linear->lineMayMatch(begin, end))
                std::abort();
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [first, second] = kovari::fuzz::split(kovari::fuzz::text(data, size));
    const std::string pattern = kovari::sys::lossyUtf8(first);
    const std::string text = kovari::sys::lossyUtf8(second);
    const auto tree = parsePattern(pattern);
    if (!tree) return 0;
    (void)requiredText(*tree, false);
    (void)requiredText(*tree, true);
    checkFilters(*tree, pattern, text, false);
    checkFilters(*tree, pattern, text, true);
    return 0;
}

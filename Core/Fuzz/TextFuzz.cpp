// Fuzz target: the Python-compatible text functions and SequenceMatcher over any text.
#include <algorithm>

#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/SequenceMatcher.hpp"
#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kovari;
    const std::string raw(fuzz::text(data, size));
    (void)sys::isValidUtf8(raw);
    const std::string text = sys::lossyUtf8(raw);
    (void)toScalars(raw);
    (void)pyLines(text);
    (void)pyWords(text);
    (void)pyStrip(text);
    (void)pyCount(text);
    (void)py(text, 7);
    (void)pySuffix(text, 7);
    (void)lowercased(text);
    (void)uppercased(text);
    (void)nfc(text);
    (void)graphemes(text);
    (void)canonicallyEqual(text, raw);
    // The matcher is quadratic by nature; the product only gives it short words and lines.
    auto [a, b] = fuzz::split(text);
    const std::string left = sys::lossyUtf8(a.substr(0, std::min<std::size_t>(a.size(), 512)));
    const std::string right = sys::lossyUtf8(b.substr(0, std::min<std::size_t>(b.size(), 512)));
    SequenceMatcher matcher(left, right);
    (void)matcher.ratio();
    (void)matcher.quickRatio();
    (void)matcher.realQuickRatio();
    (void)closeMatches(left, pyWords(right));
    return 0;
}

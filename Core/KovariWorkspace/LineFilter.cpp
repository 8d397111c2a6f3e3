#include "KovariWorkspace/LineFilter.hpp"

#include "KovariWorkspace/CaseFolding.hpp"

#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kovari::workspace {

namespace {

// Whether every match of `c` without case is `c` itself: nothing else folds to it or into a
// sequence holding it.
bool standsAsItIs(UChar32 c) {
    if (foldFacts().inExpansions.contains(c)) return false;
    const icu::UnicodeSet variants = caseVariants(icu::UnicodeSet(c, c));
    return variants.size() == 1 && !variants.hasStrings();
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The longest run (in bytes) of the literal's characters that stand as they are.
std::string longestFoldStableRun(const std::string& literal) {
    std::string best;
    std::size_t runStart = 0;
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(literal.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(literal.data(), at, length, c);
        if (c < 0 || !standsAsItIs(c)) {
            runStart = static_cast<std::size_t>(at);
        } else if (static_cast<std::size_t>(at) - runStart > best.size()) {
            best = literal.substr(runStart, static_cast<std::size_t>(at) - runStart);
        }
    }
    return best;
}

// Per byte of a lower-case needle, what to OR into a text byte before comparing: when folding,
// the case bit for letters (then 'A' and 'a' both give 'a'); nothing for other bytes or when the
// needle is compared exactly.
template <bool Folded>
std::uint8_t caseBit(char c) {
    return Folded && c >= 'a' && c <= 'z' ? 0x20 : 0;
}

template <bool Folded>
bool needleAt(std::string_view text, std::size_t at, std::string_view needle) {
    if constexpr (!Folded) return std::memcmp(text.data() + at, needle.data(), needle.size()) == 0;
    for (std::size_t k = 0; k < needle.size(); ++k) {
        if ((static_cast<std::uint8_t>(text[at + k]) | caseBit<Folded>(needle[k])) !=
            static_cast<std::uint8_t>(needle[k])) {
            return false;
        }
    }
    return true;
}

// The first place at or after `from` where `text` holds `needle`: as it is, or when `Folded`
// (the needle is then lower-case ASCII) in ASCII letters of either case. Sixteen places at a time
// test the needle's first and last bytes, and only places where both fit are compared whole
// (faster than memmem on the short needles of patterns).
template <bool Folded>
std::size_t findNeedle(std::string_view text, std::string_view needle, std::size_t from) {
    const std::size_t n = needle.size();
    if (n == 0 || from > text.size() || text.size() - from < n) return std::string_view::npos;
    const std::size_t last = text.size() - n;  // the last place a match can begin
    std::size_t at = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i firstBit = _mm_set1_epi8(static_cast<char>(caseBit<Folded>(needle[0])));
    const __m128i end = _mm_set1_epi8(needle[n - 1]);
    const __m128i endBit = _mm_set1_epi8(static_cast<char>(caseBit<Folded>(needle[n - 1])));
    for (; at + 16 <= last + 1; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + n - 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstBit), first),
                                           _mm_cmpeq_epi8(_mm_or_si128(b, endBit), end));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(both)); mask != 0;
             mask &= mask - 1) {
            const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (needleAt<Folded>(text, place, needle)) return place;
        }
    }
#endif
    for (; at <= last; ++at) {
        if (needleAt<Folded>(text, at, needle)) return at;
    }
    return std::string_view::npos;
}

// The first byte at or after `from` outside ASCII, eight bytes at a time; the size when none.
std::size_t nextNonAscii(std::string_view text, std::size_t from) {
    std::size_t at = from;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

}  // namespace

bool LineFilter::isPlainText(std::string_view pattern) {
    constexpr std::string_view syntax = "\\.+*?()[]{}|^$";
    return pattern.find_first_of(syntax) == std::string_view::npos;
}

std::optional<LineFilter> LineFilter::of(std::string_view pattern, bool ignoreCase) {
    const auto tree = parsePattern(pattern);
    return tree ? of(*tree, pattern, ignoreCase) : std::nullopt;
}

std::optional<LineFilter> LineFilter::of(const PatternNode& tree, std::string_view pattern,
                                         bool ignoreCase) {
    auto literal = std::optional(requiredText(tree, ignoreCase));
    if (literal->empty() || literal->find('\n') != std::string::npos) return std::nullopt;
    // A found needle is a match itself when it is the whole pattern, compared as the matcher
    // compares it: exactly, or ignoring case in ASCII. A line's end never holds '\r'.
    const bool whole = isPlainText(pattern) && literal->find('\r') == std::string::npos;
    if (!ignoreCase) return LineFilter(Mode::exact, std::move(*literal), whole);
    std::string folded;
    icu::UnicodeString::fromUTF8(*literal).foldCase().toUTF8String(folded);
    if (isAscii(folded)) {
        return LineFilter(Mode::asciiFolded, std::move(folded), whole && isAscii(*literal));
    }
    // One byte of punctuation would let nearly every line through.
    auto run = longestFoldStableRun(*literal);
    if (run.size() < 2) return std::nullopt;
    return LineFilter(Mode::exact, std::move(run), false);
}

void LineFilter::prepare(std::string_view text) {
    text_ = text;
    needleKnown_ = specialKnown_ = false;
}

std::size_t LineFilter::nextNeedle(std::size_t from) const {
    return mode_ == Mode::asciiFolded ? findNeedle<true>(text_, needle_, from)
                                      : findNeedle<false>(text_, needle_, from);
}

std::size_t LineFilter::nextFoldingToAscii(std::size_t from) const {
    const auto& special = foldFacts().foldToAscii;
    const auto length = static_cast<std::int32_t>(text_.size());
    auto at = static_cast<std::int32_t>(from);
    while ((at = static_cast<std::int32_t>(nextNonAscii(text_, static_cast<std::size_t>(at)))) <
           length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(text_.data(), at, length, c);
        if (c >= 0 && std::binary_search(special.begin(), special.end(), c)) {
            return static_cast<std::size_t>(start);
        }
    }
    return std::string_view::npos;
}

std::size_t LineFilter::next(std::size_t from) {
    if (!needleKnown_ || from < needleFrom_ ||
        (needleAt_ != std::string_view::npos && from > needleAt_)) {
        needleAt_ = nextNeedle(from);
        needleFrom_ = from;
        needleKnown_ = true;
    }
    if (mode_ != Mode::asciiFolded) return needleAt_;
    if (!specialKnown_ || from < specialFrom_ ||
        (specialAt_ != std::string_view::npos && from > specialAt_)) {
        specialAt_ = nextFoldingToAscii(from);
        specialFrom_ = from;
        specialKnown_ = true;
    }
    return std::min(needleAt_, specialAt_);
}

}  // namespace kovari::workspace

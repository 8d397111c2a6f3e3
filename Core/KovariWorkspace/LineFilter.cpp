#include "KovariWorkspace/LineFilter.hpp"

#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kovari::workspace {

namespace {

// What full case folding does beyond ASCII, read once from ICU.
struct FoldFacts {
    // Non-ASCII code points whose folding holds an ASCII character (sorted).
    std::vector<UChar32> foldToAscii;
    // Code points that stand inside the folding of some character into several.
    icu::UnicodeSet inExpansions;
};

const FoldFacts& foldFacts() {
    static const FoldFacts facts = [] {
        FoldFacts made;
        UErrorCode status = U_ZERO_ERROR;
        // Only characters that change when folded can fold into something else.
        const icu::UnicodeSet changing(u"[:Changes_When_Casefolded:]", status);
        for (std::int32_t i = 0; U_SUCCESS(status) && i < changing.getRangeCount(); ++i) {
            for (UChar32 c = changing.getRangeStart(i); c <= changing.getRangeEnd(i); ++c) {
                icu::UnicodeString folded(c);
                folded.foldCase();
                const bool several = folded.countChar32() > 1;
                bool ascii = false;
                for (std::int32_t at = 0; at < folded.length(); at = folded.moveIndex32(at, 1)) {
                    const UChar32 part = folded.char32At(at);
                    ascii = ascii || part < 0x80;
                    if (several) made.inExpansions.add(part);
                }
                if (ascii && c >= 0x80) made.foldToAscii.push_back(c);
            }
        }
        made.inExpansions.freeze();
        return made;
    }();
    return facts;
}

// Whether every match of `c` without case is `c` itself: nothing else folds to it or into a
// sequence holding it.
bool standsAsItIs(UChar32 c) {
    if (foldFacts().inExpansions.contains(c)) return false;
    icu::UnicodeSet variants(c, c);
    variants.closeOver(USET_CASE_INSENSITIVE);
    return variants.size() == 1 && !variants.hasStrings();
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The longest run (in bytes) of the literal's characters that stand as they are.
std::string longestPlainRun(const std::string& literal) {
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

std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (from > haystack.size()) return std::string_view::npos;
    const void* hit =
        ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (hit == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

// Copies `text` into `out` with ASCII letters in lower case, eight bytes at a time; true when a
// byte outside ASCII was seen (such bytes are copied unchanged).
bool lowerAscii(std::string_view text, std::string& out) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    out.resize(text.size());
    std::uint64_t seen = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        seen |= word;
        const std::uint64_t low = word & ~highs;
        // Per byte: high bit set from 'A' on, and from past 'Z' on; upper case is the difference.
        const std::uint64_t fromA = low + (0x80 - 'A') * ones;
        const std::uint64_t pastZ = low + (0x80 - 'Z' - 1) * ones;
        const std::uint64_t upper = (fromA ^ pastZ) & ~word & highs;
        word |= upper >> 2;  // 0x80 >> 2 is the case bit 0x20
        std::memcpy(out.data() + at, &word, 8);
    }
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        seen |= c;
        out[at] = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    }
    return (seen & highs) != 0;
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

std::optional<std::string> LineFilter::leadingLiteral(std::string_view pattern) {
    if (pattern.find('|') != std::string_view::npos) return std::nullopt;
    constexpr std::string_view syntax = "\\.+*?()[]{}|^$";
    std::size_t i = 0;
    while (i < pattern.size() && syntax.find(pattern[i]) == std::string_view::npos) ++i;
    std::string run(pattern.substr(0, i));
    if (i < pattern.size() && std::string_view("*?+{").find(pattern[i]) != std::string_view::npos) {
        // The last character is quantified and may be absent: drop it (a whole UTF-8 sequence).
        while (!run.empty() && (static_cast<unsigned char>(run.back()) & 0xC0) == 0x80)
            run.pop_back();
        if (!run.empty()) run.pop_back();
    }
    if (run.empty() || run.find('\n') != std::string::npos) return std::nullopt;
    return run;
}

std::optional<LineFilter> LineFilter::of(std::string_view pattern, bool ignoreCase) {
    auto literal = leadingLiteral(pattern);
    if (!literal) return std::nullopt;
    if (!ignoreCase) return LineFilter(Mode::exact, std::move(*literal));
    std::string folded;
    icu::UnicodeString::fromUTF8(*literal).foldCase().toUTF8String(folded);
    if (isAscii(folded)) return LineFilter(Mode::asciiFolded, std::move(folded));
    // One byte of punctuation would let nearly every line through.
    auto run = longestPlainRun(*literal);
    if (run.size() < 2) return std::nullopt;
    return LineFilter(Mode::exact, std::move(run));
}

void LineFilter::prepare(std::string_view text) {
    text_ = text;
    needleKnown_ = specialKnown_ = false;
    if (mode_ != Mode::asciiFolded) return;
    if (!lowerAscii(text, lowered_)) {
        // All ASCII: no character folds into ASCII from outside it.
        specialAt_ = std::string_view::npos;
        specialFrom_ = 0;
        specialKnown_ = true;
    }
}

std::size_t LineFilter::nextNeedle(std::size_t from) const {
    return find(mode_ == Mode::asciiFolded ? std::string_view(lowered_) : text_, needle_, from);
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

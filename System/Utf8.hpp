// Utf8: the one UTF-8 codec of both programs (strict checks, maximal-subpart replacement).
//
// Strict means the table of well-formed sequences: no overlong forms, no surrogates, nothing above
// U+10FFFF, no stray continuation bytes. Every lossy path replaces an ill-formed sequence by one
// U+FFFD per maximal subpart (the rule of ICU's u_strFromUTF8WithSub and of the WHATWG decoder), so
// "E2 82" or "F0 9F 98" cut short gives one U+FFFD, not one per byte. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovari::sys {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Incremental strict check: feed the bytes in any pieces; `finish` tells whether the whole text
// was valid. Plain ASCII is checked eight bytes at a time.
class Utf8Validator {
public:
    void feed(std::string_view bytes);
    [[nodiscard]] bool valid() const { return !failed_; }
    [[nodiscard]] bool finish() const { return !failed_ && pending_ == 0; }

private:
    bool failed_ = false;
    int pending_ = 0;           // continuation bytes still expected
    std::uint32_t low_ = 0x80;  // allowed range of the next continuation byte
    std::uint32_t high_ = 0xBF;
};

// The whole text is strict UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

// Decodes one scalar at `pos` (below text.size()) and advances `pos`; an ill-formed sequence gives
// U+FFFD and skips its maximal subpart (at least one byte).
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `scalar`; a surrogate or a value above U+10FFFF appends U+FFFD.
void appendUtf8(std::string& out, char32_t scalar);

// The text with every ill-formed sequence replaced by U+FFFD, one per maximal subpart. Valid text
// comes back unchanged.
[[nodiscard]] std::string lossyUtf8(std::string_view bytes);

}  // namespace kovari::sys

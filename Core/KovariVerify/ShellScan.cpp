// Hand-written matchers for the shell reader's position patterns and the open-quote scanner.
#include "KovariVerify/ShellScan.hpp"

#include <unicode/uchar.h>

#include "KovariKit/Text.hpp"

namespace kovari::Shell::detail {
namespace {

// Matches short shell patterns at one given position and tracks open quotes across pieces of text.
// The matchers never look ahead for a place to start: on a miss they return 0 or no value, so a
// scanner can copy one scalar and try again at the next. The two variable matchers share the name
// readers and find their closing brace through a ClosingBraces when the caller passes one, which
// spares repeated searches over the same text. QuoteScanner is the one that walks the text itself,
// and it keeps its state from one feed to the next.
bool isAsciiLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
bool isAsciiDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool startsName(char32_t c) {
    return isAsciiLetter(c) || c == U'_';
}
bool continuesName(char32_t c) {
    return startsName(c) || isAsciiDigit(c);
}
// ICU's \d: any decimal digit (Nd), not only ASCII.
bool isDecimalDigit(char32_t c) {
    return u_isdigit(static_cast<UChar32>(c)) != 0;
}

// The end of an identifier starting at pos, or pos when none starts there.
std::size_t identifierEnd(std::u32string_view text, std::size_t pos) {
    if (pos >= text.size() || !startsName(text[pos])) return pos;
    std::size_t end = pos + 1;
    while (end < text.size() && continuesName(text[end])) ++end;
    return end;
}

// The braced or bare name at pos (just after "$" or "${"), with a single digit allowed when
// `digitNames` is set; returns the end of the name, or pos.
std::size_t nameEnd(std::u32string_view text, std::size_t pos, bool digitNames) {
    std::size_t end = identifierEnd(text, pos);
    // Just one digit makes a name: in `$10` the name is `1` and the `0` stays behind as text.
    if (end == pos && digitNames && pos < text.size() && isAsciiDigit(text[pos])) end = pos + 1;
    return end;
}

std::size_t findClosingBrace(std::u32string_view text, std::size_t from, ClosingBraces* braces) {
    if (braces) return braces->from(from);
    std::size_t close = text.find(U'}', from);
    return close == std::u32string_view::npos ? text.size() : close;
}

}  // namespace

std::size_t ClosingBraces::from(std::size_t pos) {
    // No "}" lies between the last search's start and what it found, so the answer holds for
    // every position in between.
    if (searchedFrom_ != std::u32string_view::npos && pos >= searchedFrom_ && pos <= found_)
        return found_;
    // When no brace is left, found_ becomes the text's size, so later positions are answered
    // without another search. A position before searchedFrom_ or past found_ searches anew and
    // replaces the remembered range.
    std::size_t close = text_.find(U'}', pos);
    searchedFrom_ = pos;
    found_ = close == std::u32string_view::npos ? text_.size() : close;
    return found_;
}

std::optional<VarMatch> varRefAt(std::u32string_view text, std::size_t pos, ClosingBraces* braces) {
    if (pos >= text.size() || text[pos] != U'$') return std::nullopt;
    if (pos + 1 < text.size() && text[pos + 1] == U'{') {
        std::size_t start = pos + 2;
        std::size_t end = nameEnd(text, start, true);
        if (end > start && end < text.size()) {
            char32_t c = text[end];
            std::size_t close = end;
            // Only these four characters may begin an operator after the name; anything else must
            // be the brace itself. `${x:-y}` matches with length 7 and name `x`, while `${x=1}`
            // and `${10}` do not match.
            if (c == U':' || c == U'#' || c == U'%' || c == U'/')
                close = findClosingBrace(text, end, braces);
            if (close < text.size() && text[close] == U'}')
                return VarMatch{close + 1 - pos, std::u32string(text.substr(start, end - start))};
        }
        return std::nullopt;
    }
    std::size_t end = nameEnd(text, pos + 1, true);
    if (end == pos + 1) return std::nullopt;
    return VarMatch{end - pos, std::u32string(text.substr(pos + 1, end - pos - 1))};
}

std::optional<VarMatch> varAt(std::u32string_view text, std::size_t pos, ClosingBraces* braces) {
    if (pos >= text.size() || text[pos] != U'$') return std::nullopt;
    if (pos + 1 < text.size() && text[pos + 1] == U'{') {
        std::size_t start = pos + 2;
        std::size_t end = identifierEnd(text, start);
        if (end == start) return std::nullopt;
        // Unlike varRefAt, whatever follows the name is accepted up to the first brace, so
        // `${x[0]}` matches as `x`. A digit is no name here; specialAt covers `$1`.
        std::size_t close = findClosingBrace(text, end, braces);
        if (close >= text.size()) return std::nullopt;
        return VarMatch{close + 1 - pos, std::u32string(text.substr(start, end - start))};
    }
    std::size_t end = identifierEnd(text, pos + 1);
    if (end == pos + 1) return std::nullopt;
    return VarMatch{end - pos, std::u32string(text.substr(pos + 1, end - pos - 1))};
}

std::size_t specialAt(std::u32string_view text, std::size_t pos) {
    auto special = [](char32_t c) {
        return isAsciiDigit(c) || c == U'@' || c == U'*' || c == U'#' || c == U'?' || c == U'!';
    };
    if (pos + 1 >= text.size() || text[pos] != U'$') return 0;
    if (special(text[pos + 1])) return 2;
    if (text[pos + 1] == U'{' && pos + 3 < text.size() && special(text[pos + 2]) &&
        text[pos + 3] == U'}')
        return 4;
    return 0;
}

std::size_t fdDupAt(std::u32string_view text, std::size_t pos) {
    std::size_t i = pos;
    while (i < text.size() && isDecimalDigit(text[i])) ++i;
    // The number before the arrow may be missing, so `>&1` matches as well as `2>&1`, with lengths
    // 3 and 4.
    if (i >= text.size() || (text[i] != U'<' && text[i] != U'>')) return 0;
    if (i + 1 >= text.size() || text[i + 1] != U'&') return 0;
    std::size_t j = i + 2;
    if (j < text.size() && text[j] == U'-') return j + 1 - pos;
    std::size_t k = j;
    while (k < text.size() && isDecimalDigit(text[k])) ++k;
    // Without a digit after the `&` the target is a file name, as in `>&log`, and that is not a
    // descriptor copy.
    return k > j ? k - pos : 0;
}

std::size_t fdNumberAt(std::u32string_view text, std::size_t pos) {
    std::size_t i = pos;
    while (i < text.size() && isDecimalDigit(text[i])) ++i;
    // The arrow is required but not counted: `2>err` returns 1, so dropping the match leaves
    // `>err`.
    if (i == pos || i >= text.size() || (text[i] != U'>' && text[i] != U'<')) return 0;
    return i - pos;
}

void QuoteScanner::feed(std::u32string_view text) {
    for (char32_t c : text) {
        if (commentEnded_) return;
        // Both are taken before the members are overwritten, because the `#` test below needs the
        // state as it was ahead of this scalar.
        char32_t before = previous_;
        bool first = atStart_;
        atStart_ = false;
        previous_ = c;
        // The flag outlives the call, so a backslash that ends one feed escapes the first scalar
        // of the next.
        if (skipNext_) {
            skipNext_ = false;
            continue;
        }
        if (quote_ == U'\'') {
            if (c == U'\'') quote_ = 0;
        } else if (quote_ == U'"') {
            if (c == U'\\')
                skipNext_ = true;
            else if (c == U'"')
                quote_ = 0;
        } else if (c == U'\'' || c == U'"') {
            quote_ = c;
        } else if (c == U'\\') {
            // Reached only outside quotes and inside double quotes above; in single quotes a
            // backslash is plain text.
            skipNext_ = true;
        } else if (c == U'#' && (first || pyIsSpace(before))) {
            // A `#` begins a comment only at the very start or after a space, so `a#b` goes on
            // being scanned while `a #b` stops. From then on feed ignores its input and open stays
            // false.
            commentEnded_ = true;
        }
    }
}

}  // namespace kovari::Shell::detail

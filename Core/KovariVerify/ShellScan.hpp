// Shell scanning helpers shared by the reader's files: hand-written matchers for the short
// patterns that are tried at one position of a line, the quote walker that rewrites a line, and
// the resumable open-quote scanner.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "System/Utf8.hpp"

namespace kovari::Shell::detail {

// A match of a variable pattern at one position: its length in scalars and the variable name.
struct VarMatch {
    std::size_t length = 0;
    std::u32string name;
};

// The first "}" at or after a position of one text. Asked at rising positions, as the scanners
// do, it costs linear time in all, however many "${" never close.
class ClosingBraces {
public:
    explicit ClosingBraces(std::u32string_view text) : text_(text) {}
    // The position of that "}", or the text's size when there is none.
    std::size_t from(std::size_t pos);

private:
    std::u32string_view text_;
    std::size_t searchedFrom_ = std::u32string_view::npos;
    std::size_t found_ = 0;
};

// `varRef`: \$\{([A-Za-z_][A-Za-z0-9_]*|[0-9])(?:[:#%/][^}]*)?\}|\$([A-Za-z_][A-Za-z0-9_]*|[0-9])
// A scanner passes its ClosingBraces for the text; without one, each call may search to the end.
std::optional<VarMatch> varRefAt(std::u32string_view text, std::size_t pos,
                                 ClosingBraces* braces = nullptr);
// `varAt`: \$\{([A-Za-z_][A-Za-z0-9_]*)[^}]*\}|\$([A-Za-z_][A-Za-z0-9_]*)
std::optional<VarMatch> varAt(std::u32string_view text, std::size_t pos,
                              ClosingBraces* braces = nullptr);
// `specialAt`: \$[0-9@*#?!]|\$\{[0-9@*#?!]\} (the length of the match, 0 when none).
std::size_t specialAt(std::u32string_view text, std::size_t pos);
// `fdDup`: \d*[<>]&(\d+|-) (the length of the match, 0 when none).
std::size_t fdDupAt(std::u32string_view text, std::size_t pos);
// `fdNumber`: \d+(?=>|<) (the length of the match, 0 when none).
std::size_t fdNumberAt(std::u32string_view text, std::size_t pos);

// Rewrites a command line as a POSIX shell reads its quotes. Every scalar outside single quotes is
// first offered to `step(out, i, insideDoubleQuotes)`, which either writes what the scalar at `i`
// stands for to `out` and returns how many scalars it took, or returns 0; a step never begins at
// a quote character, and what it takes (a command substitution's own quotes) changes no quote
// state. What no step takes is copied: text in single quotes as it is, a backslash with
// the scalar it escapes (so an escaped quote opens nothing), and the quotes, which open and close
// as the shell's do ("'" is plain inside double quotes). What a use rewrites, and whether it does
// so inside double quotes too, is its step's.
template <class Step>
std::string walkQuotes(std::u32string_view text, Step step) {
    std::string out;
    bool single = false;
    bool dbl = false;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char32_t c = text[i];
        if (single) {
            sys::appendUtf8(out, c);
            if (c == U'\'') single = false;
            ++i;
            continue;
        }
        if (const std::size_t taken = step(out, i, dbl)) {
            i += taken;
            continue;
        }
        sys::appendUtf8(out, c);
        if (c == U'\\' && i + 1 < n) {
            sys::appendUtf8(out, text[i + 1]);
            i += 2;
            continue;
        }
        if (c == U'\'' && !dbl) single = true;
        if (c == U'"') dbl = !dbl;
        ++i;
    }
    return out;
}

// Scans a line for an open quote and can resume where it stopped, so that joining the lines of a
// long quoted text stays linear.
class QuoteScanner {
public:
    void feed(std::u32string_view text);
    bool open() const { return !commentEnded_ && quote_ != 0; }

private:
    char32_t quote_ = 0;  // the open quote, or 0
    bool skipNext_ = false;
    bool commentEnded_ = false;
    bool atStart_ = true;
    char32_t previous_ = 0;
};

}  // namespace kovari::Shell::detail

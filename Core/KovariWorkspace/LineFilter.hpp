// LineFilter: a plain byte search for text that every match of a pattern must hold, so that grep
// tests only the lines where a match can be, also when the search ignores case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "KovariWorkspace/PatternSyntax.hpp"

namespace kovari::workspace {

// Made per search and used by one thread: `prepare` keeps per-text state for `next`.
//
// The needle is the longest text every match must hold (PatternSyntax). With case, it is searched
// as it is. Without case, a match's text folds (full Unicode case folding, as the matcher
// compares) to the literal's folding, so:
// - when that folding is ASCII, a matching line holds it in ASCII letters of either case, or a
//   character whose folding holds ASCII letters (the Kelvin sign, 'ſ', 'İ', 'ß', ligatures…):
//   the filter finds both;
// - else the longest run of the literal's characters that no other character folds to or
//   into (Hangul, digits, most punctuation) must stand in the line as it is.
// A pattern without such text (none required, syntax the tree does not read, a literal of cased
// non-ASCII letters only) has no filter and every line goes to the matcher.
class LineFilter {
public:
    // The filter for `pattern`, or none.
    static std::optional<LineFilter> of(std::string_view pattern, bool ignoreCase);
    // The same for a pattern already read as `tree`.
    static std::optional<LineFilter> of(const PatternNode& tree, std::string_view pattern,
                                        bool ignoreCase);
    // Whether the pattern is plain text, without any syntax character.
    static bool isPlainText(std::string_view pattern);

    // Sets the text that `next` searches (kept by reference: it must outlive the calls).
    void prepare(std::string_view text);
    // An offset at or after `from` inside the first line from there that may hold a match;
    // npos when no later line can.
    std::size_t next(std::size_t from);

    // Whether the line holding `hit` (an offset `next` gave) matches the pattern without asking
    // the matcher: the needle found there is the whole pattern.
    bool proves(std::size_t hit) const { return proves_ && needleKnown_ && hit == needleAt_; }

    // What the filter looks for (for tests).
    const std::string& needle() const { return needle_; }
    bool foldsAscii() const { return mode_ == Mode::asciiFolded; }
    bool provesMatches() const { return proves_; }

private:
    enum class Mode { exact, asciiFolded };
    LineFilter(Mode mode, std::string needle, bool proves)
        : mode_(mode), needle_(std::move(needle)), proves_(proves) {}
    std::size_t nextNeedle(std::size_t from) const;
    std::size_t nextFoldingToAscii(std::size_t from) const;

    Mode mode_;
    std::string needle_;  // in asciiFolded mode: lower case
    bool proves_;         // the needle is the whole pattern
    std::string_view text_;
    // Found positions kept while they lie ahead, so that no byte is searched twice.
    std::size_t needleAt_ = 0, needleFrom_ = 0;
    std::size_t specialAt_ = 0, specialFrom_ = 0;
    bool needleKnown_ = false, specialKnown_ = false;
};

}  // namespace kovari::workspace

// LinearScan: a linear-time search (RE2) for a loosened form of a pattern, which matches wherever
// the pattern can, so that grep asks the backtracking matcher only about lines where it found
// something, and for a tightened form, which matches only where the pattern surely does.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "KovariWorkspace/PatternSyntax.hpp"

namespace re2 {
class RE2;
}

namespace kovari::workspace {

// Made per search and used by one thread: `prepare` keeps per-text state for `next`.
//
// The loosened form keeps the tree's characters, classes (with the matcher's own definitions of
// \d, \w and \s), '.' (no line terminator), groups, alternation and repeats (lazy and possessive
// ones as greedy, which match a superset), and `^` as a line start. \b and \B match anywhere.
// `$` is a line end where no line of the text can end in a terminator other than LF (no CR, VT,
// FF, NEL, LS or PS in it); elsewhere it matches anywhere.
//
// Without case the matcher compares texts by full case folding, so the loosened form takes, for
// each character and class, every case variant of its code points (closure and mappings, so
// 'k' takes the Kelvin sign and 's' the long s) and, for one that folds into several, the run of
// their variants ("ß" as "ss" too). A character of the text that folds into several can stand for
// a run of the pattern's characters, which no class follows: a line holding one is always let
// through.
class LinearScan {
public:
    // The scan for a pattern read as `tree`, with case or without; none when RE2 does not take its
    // loosened form (too large for its memory bound).
    static std::optional<LinearScan> of(const PatternNode& tree, bool ignoreCase = false);
    LinearScan(LinearScan&&) noexcept;
    LinearScan& operator=(LinearScan&&) noexcept;
    ~LinearScan();

    // Sets the text that `next` and `lineMayMatch` search (kept by reference).
    void prepare(std::string_view text);
    // The start of the first loosened match at or after `from`, which lies inside the first line
    // from there where the pattern may match; npos when no later line can.
    std::size_t next(std::size_t from) const;
    // Whether the pattern may match within text[begin, end), one line of the prepared text.
    bool lineMayMatch(std::size_t begin, std::size_t end) const;
    // Whether the pattern surely matches within that line, found by a tightened form: the
    // pattern's own characters and classes (without case, only the code points whose folding is
    // surely the pattern's), '.', groups, alternation, greedy and lazy repeats, `^`, and `$` as
    // a line end where the strict form is chosen. A pattern with \b, \B or a possessive repeat
    // has none, and this is false.
    bool lineMatches(std::size_t begin, std::size_t end) const;

    // The loosened forms (for tests): with `$` as a line end, and with `$` matching anywhere.
    std::string_view strictForm() const;
    std::string_view looseForm() const;

private:
    LinearScan(std::unique_ptr<re2::RE2> strict, std::unique_ptr<re2::RE2> loose,
               std::unique_ptr<re2::RE2> tight);

    std::unique_ptr<re2::RE2> strict_;
    std::unique_ptr<re2::RE2> loose_;  // null when the pattern has no `$`
    std::unique_ptr<re2::RE2> tight_;  // null when the pattern has no tightened form
    const re2::RE2* chosen_ = nullptr;
    std::string_view text_;
};

}  // namespace kovari::workspace

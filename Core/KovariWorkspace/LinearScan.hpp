// LinearScan: a linear-time search (RE2) for a loosened form of a pattern, which matches wherever
// the pattern can, so that grep asks the backtracking matcher only about lines where it found
// something.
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
// FF, NEL, LS or PS in it); elsewhere it matches anywhere. Only searches with case use it: a
// search without case matches text by full case folding, which no character class can follow.
class LinearScan {
public:
    // The scan for a pattern read as `tree`; none when RE2 does not take its loosened form (too
    // large for its memory bound).
    static std::optional<LinearScan> of(const PatternNode& tree);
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

    // The loosened forms (for tests): with `$` as a line end, and with `$` matching anywhere.
    std::string_view strictForm() const;
    std::string_view looseForm() const;

private:
    LinearScan(std::unique_ptr<re2::RE2> strict, std::unique_ptr<re2::RE2> loose);

    std::unique_ptr<re2::RE2> strict_;
    std::unique_ptr<re2::RE2> loose_;  // null when the pattern has no `$`
    const re2::RE2* chosen_ = nullptr;
    std::string_view text_;
};

}  // namespace kovari::workspace

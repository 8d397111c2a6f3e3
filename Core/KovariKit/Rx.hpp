// Rx and RxMatch: the Core's one regular-expression API, shaped after Python's re, on ICU patterns.
//
// An Rx is immutable and may be used from several threads at once (each call makes its own ICU
// matcher). Positions in an RxMatch are byte offsets into its UTF-8 source; lengths are in scalars.
// A matching error (stack overflow, time limit) means "no further match", never an exception.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

namespace kovari {

class RxMatch {
public:
    // A half-open range of UTF-8 byte offsets into source().
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool operator==(const Range&) const = default;
    };

    RxMatch(Range range, std::vector<std::optional<Range>> groups,
            std::shared_ptr<const std::string> source);

    const Range& range() const { return range_; }
    // Entry 0 is the whole match; an entry is absent when its group took no part.
    const std::vector<std::optional<Range>>& groups() const { return groups_; }
    const std::string& source() const { return *source_; }

    // The text of group i; none when i >= groups().size() or the group took no part.
    std::optional<std::string> group(std::size_t i) const;
    std::string text() const;
    // Scalars in the whole match.
    std::int64_t length() const;
    // The source before and after the whole match.
    std::string before() const;
    std::string after() const;

    bool operator==(const RxMatch& other) const;

private:
    Range range_;
    std::vector<std::optional<Range>> groups_;
    std::shared_ptr<const std::string> source_;
};

class Rx {
public:
    enum Option : unsigned {
        caseInsensitive = 1u << 0,
        dotAll = 1u << 1,     // "." also matches line ends
        multiline = 1u << 2,  // "^" and "$" match at every line
    };
    using Options = unsigned;

    // Work limit of one matching call, in ICU's match-engine steps (on the order of milliseconds);
    // a pathological pattern stops there and counts as "no further match".
    static constexpr std::int32_t defaultTimeLimit = 2000;

    // Compiles the pattern; a pattern that does not compile prints ICU's error and aborts (the
    // patterns are program constants: a faulty one is a programming error).
    explicit Rx(std::string_view pattern, Options options = 0);
    static Rx i(std::string_view pattern);
    // A pattern matching the text literally (metacharacters backslash-escaped; no \Q...\E).
    static std::string escape(std::string_view text);

    // The same pattern with another per-call time limit (tests use tiny limits).
    Rx withTimeLimit(std::int32_t limit) const;

    const icu::RegexPattern& re() const { return *re_; }
    const std::string& pattern() const { return pattern_; }

    bool search(std::string_view text) const;  // matches anywhere
    bool match(std::string_view text) const;   // matches at the start (need not reach the end)
    std::int64_t count(std::string_view text) const;
    std::optional<std::string> first(std::string_view text) const;
    // Group 1 per match when the pattern has groups ("" where it took no part), else whole matches.
    std::vector<std::string> findAll(std::string_view text) const;
    std::vector<RxMatch> matches(std::string_view text) const;
    std::optional<RxMatch> find(std::string_view text) const;
    std::optional<RxMatch> at(std::string_view text) const;  // anchored at the start
    // Every match replaced by `replacement` taken literally ("$1" stays "$1").
    std::string sub(std::string_view text, std::string_view replacement) const;
    std::string sub(std::string_view text,
                    const std::function<std::string(const RxMatch&)>& fn) const;
    // The text before the first match; the whole text when there is none.
    std::string beforeFirstMatch(std::string_view text) const;

private:
    std::shared_ptr<const icu::RegexPattern> re_;
    std::string pattern_;
    std::int32_t timeLimit_ = defaultTimeLimit;
};

}  // namespace kovari

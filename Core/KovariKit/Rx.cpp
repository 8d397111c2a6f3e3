/*
 * Wraps ICU regular expressions behind an interface that takes and returns UTF-8. A matching call
 * builds a Subject, which repairs invalid input and converts it to UTF-16 with a table back to
 * byte offsets, then a Run, which drives the ICU matcher; match ranges become byte ranges through
 * that table. The Subject has to outlive the Run, because ICU's matcher keeps a reference to its
 * input. Matching errors end a run quietly, while a pattern that does not compile aborts the
 * program.
 */
#include "KovariKit/Rx.hpp"

#include <cstdio>
#include <cstdlib>

#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari {

namespace {

constexpr std::size_t noPosition = static_cast<std::size_t>(-1);

// One subject prepared for ICU: its UTF-16 form and, for every UTF-16 offset, the UTF-8 byte
// offset (noPosition inside a surrogate pair, which is not a scalar boundary).
struct Subject {
    // Shared with the RxMatch objects made from this subject, so they stay usable after the
    // Subject is gone.
    std::shared_ptr<const std::string> source;
    icu::UnicodeString utf16;
    // Holds one entry per UTF-16 unit plus one for the end. For the letter a, the syllable 한 and
    // U+1F600 (1, 3 and 4 bytes) it is 0, 1, 4, noPosition, 8.
    std::vector<std::size_t> byteAt;

    // Invalid UTF-8 is repaired first, so byte offsets refer to source and may not fit the
    // caller's text.
    explicit Subject(std::string_view text)
        : source(std::make_shared<const std::string>(
              sys::isValidUtf8(text) ? std::string(text) : sys::lossyUtf8(text))) {
        const std::string& s = *source;
        byteAt.reserve(s.size() + 1);
        for (std::size_t pos = 0; pos < s.size();) {
            const std::size_t at = pos;
            const char32_t c = sys::decodeUtf8(s, pos);
            utf16.append(static_cast<UChar32>(c));
            byteAt.push_back(at);
            if (c > 0xFFFF) byteAt.push_back(noPosition);
        }
        // The end entry lets a match that stops at the end of the text be turned into bytes.
        byteAt.push_back(s.size());
    }

    // The byte range of UTF-16 [start, end); none when an end is not on a scalar boundary.
    std::optional<RxMatch::Range> turn(std::int32_t start, std::int32_t end) const {
        if (start < 0 || end < start || static_cast<std::size_t>(end) >= byteAt.size()) {
            return std::nullopt;
        }
        const std::size_t b = byteAt[static_cast<std::size_t>(start)];
        const std::size_t e = byteAt[static_cast<std::size_t>(end)];
        if (b == noPosition || e == noPosition) return std::nullopt;
        return RxMatch::Range{b, e};
    }
};

// Runs the engine over a subject; matching errors (time limit, stack overflow) end the run.
class Run {
public:
    Run(const icu::RegexPattern& re, std::int32_t timeLimit, const Subject& subject) {
        UErrorCode status = U_ZERO_ERROR;
        // The matcher refers to subject.utf16 without copying it. If creation fails, the null
        // matcher makes find and lookingAt report no match.
        matcher_.reset(re.matcher(subject.utf16, status));
        if (U_FAILURE(status)) {
            matcher_.reset();
            return;
        }
        matcher_->setTimeLimit(timeLimit, status);
    }

    // Moves to the next match. Once it fails, done_ keeps later calls false. An error looks the
    // same as running out of matches, so callers keep what was found before it.
    bool find() {
        if (!matcher_ || done_) return false;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(status);
        if (U_FAILURE(status) || !found) done_ = true;
        return !done_;
    }

    // Tests at the start of the text without needing to reach its end: the pattern ab matches abc
    // but not cab. It works once per Run, since done_ is set whatever the result.
    bool lookingAt() {
        if (!matcher_ || done_) return false;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->lookingAt(status);
        done_ = true;
        return U_SUCCESS(status) && found;
    }

    std::int32_t groupCount() const { return matcher_ ? matcher_->groupCount() : 0; }

    // The UTF-16 range of group g of the current match; none when it took no part.
    std::optional<std::pair<std::int32_t, std::int32_t>> group(std::int32_t g) const {
        // Call this only after find or lookingAt returned true, which also means that matcher_ is
        // set. ICU gives -1 as the start of a group that took no part.
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t s = matcher_->start(g, status);
        const std::int32_t e = matcher_->end(g, status);
        if (U_FAILURE(status) || s < 0) return std::nullopt;
        return std::make_pair(s, e);
    }

private:
    std::unique_ptr<icu::RegexMatcher> matcher_;
    bool done_ = false;
};

std::optional<RxMatch::Range> turnGroup(const Run& run, const Subject& subject, std::int32_t g) {
    const auto range = run.group(g);
    return range ? subject.turn(range->first, range->second) : std::nullopt;
}

// The current match as an RxMatch; none when the whole match's range cannot be turned.
std::optional<RxMatch> currentMatch(const Run& run, const Subject& subject) {
    const auto whole = turnGroup(run, subject, 0);
    if (!whole) return std::nullopt;
    std::vector<std::optional<RxMatch::Range>> groups;
    const std::int32_t count = run.groupCount();
    groups.reserve(static_cast<std::size_t>(count) + 1);
    groups.push_back(whole);
    // Groups without a range stay in the list as empty optionals, so the index remains the group
    // number.
    for (std::int32_t g = 1; g <= count; ++g) groups.push_back(turnGroup(run, subject, g));
    return RxMatch(*whole, std::move(groups), subject.source);
}

std::string slice(const std::string& text, const RxMatch::Range& r) {
    return text.substr(r.begin, r.end - r.begin);
}

}  // namespace

// --- RxMatch -------------------------------------------------------------------------------------

RxMatch::RxMatch(Range range, std::vector<std::optional<Range>> groups,
                 std::shared_ptr<const std::string> source)
    : range_(range), groups_(std::move(groups)), source_(std::move(source)) {}

// None means that the group does not exist or has no range, unlike an empty string, which is a
// group that matched no characters. For (a)|(b) on b, group 1 is none and group 2 is b.
std::optional<std::string> RxMatch::group(std::size_t i) const {
    if (i >= groups_.size() || !groups_[i]) return std::nullopt;
    return slice(*source_, *groups_[i]);
}

std::string RxMatch::text() const {
    return slice(*source_, range_);
}
std::int64_t RxMatch::length() const {
    return pyCount(std::string_view(*source_).substr(range_.begin, range_.end - range_.begin));
}
std::string RxMatch::before() const {
    return source_->substr(0, range_.begin);
}
std::string RxMatch::after() const {
    return source_->substr(range_.end);
}

// Sources are compared by content, so matches from separate calls can be equal.
bool RxMatch::operator==(const RxMatch& other) const {
    return range_ == other.range_ && groups_ == other.groups_ && *source_ == *other.source_;
}

// --- Rx ------------------------------------------------------------------------------------------

Rx::Rx(std::string_view pattern, Options options) : pattern_(pattern) {
    std::uint32_t flags = 0;
    if (options & caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & dotAll) flags |= UREGEX_DOTALL;
    if (options & multiline) flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString upattern = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(upattern, flags, where, status));
    if (U_FAILURE(status) || !compiled) {
        // Patterns are program constants: one that does not compile is a programming error.
        std::fprintf(stderr, "kovari: regular expression does not compile (%s at %d:%d): %s\n",
                     u_errorName(status), where.line, where.offset, pattern_.c_str());
        std::abort();
    }
    re_ = std::move(compiled);
}

Rx Rx::i(std::string_view pattern) {
    return Rx(pattern, caseInsensitive);
}

std::string Rx::escape(std::string_view text) {
    // Bytes can be tested singly because the metacharacters are ASCII, which does not occur inside
    // a multi-byte UTF-8 sequence. Thus a.b becomes a\.b.
    static constexpr std::string_view metacharacters = "\\^$.|?*+()[]{}#-";
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text) {
        if (metacharacters.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Returns a changed copy, so this object keeps its own limit.
Rx Rx::withTimeLimit(std::int32_t limit) const {
    Rx copy = *this;
    copy.timeLimit_ = limit;
    return copy;
}

bool Rx::search(std::string_view text) const {
    const Subject subject(text);
    return Run(*re_, timeLimit_, subject).find();
}

bool Rx::match(std::string_view text) const {
    const Subject subject(text);
    return Run(*re_, timeLimit_, subject).lookingAt();
}

std::int64_t Rx::count(std::string_view text) const {
    const Subject subject(text);
    Run run(*re_, timeLimit_, subject);
    std::int64_t n = 0;
    while (run.find()) ++n;
    return n;
}

std::optional<std::string> Rx::first(std::string_view text) const {
    const Subject subject(text);
    Run run(*re_, timeLimit_, subject);
    if (!run.find()) return std::nullopt;
    const auto whole = turnGroup(run, subject, 0);
    return whole ? std::optional(slice(*subject.source, *whole)) : std::nullopt;
}

// Gives group 1 when the pattern has groups, else the whole match; later groups are ignored. The
// pattern k=(\w) on "k=a k=b" gives a and b.
std::vector<std::string> Rx::findAll(std::string_view text) const {
    const Subject subject(text);
    Run run(*re_, timeLimit_, subject);
    const bool hasGroups = run.groupCount() > 0;
    std::vector<std::string> out;
    while (run.find()) {
        const auto range = turnGroup(run, subject, hasGroups ? 1 : 0);
        if (range) {
            out.push_back(slice(*subject.source, *range));
        } else if (hasGroups) {
            // An empty string stands in for a group with no range, so a pattern with groups yields
            // one entry per match.
            out.emplace_back();
        }
    }
    return out;
}

std::vector<RxMatch> Rx::matches(std::string_view text) const {
    const Subject subject(text);
    Run run(*re_, timeLimit_, subject);
    std::vector<RxMatch> out;
    while (run.find()) {
        if (auto m = currentMatch(run, subject)) out.push_back(std::move(*m));
    }
    return out;
}

std::optional<RxMatch> Rx::find(std::string_view text) const {
    const Subject subject(text);
    Run run(*re_, timeLimit_, subject);
    return run.find() ? currentMatch(run, subject) : std::nullopt;
}

std::optional<RxMatch> Rx::at(std::string_view text) const {
    const Subject subject(text);
    Run run(*re_, timeLimit_, subject);
    return run.lookingAt() ? currentMatch(run, subject) : std::nullopt;
}

std::string Rx::sub(std::string_view text, std::string_view replacement) const {
    // Built by hand rather than with ICU's replaceAll, whose template would read "$1".
    return sub(text, [&](const RxMatch&) { return std::string(replacement); });
}

// Copies the text between matches and puts fn's result in place of each match: replacing b by X in
// abcb appends a, X, c, X and then the empty rest.
std::string Rx::sub(std::string_view text,
                    const std::function<std::string(const RxMatch&)>& fn) const {
    const std::vector<RxMatch> found = matches(text);
    // The text is repaired even when nothing matches, so both paths treat invalid input alike.
    if (found.empty()) return sys::isValidUtf8(text) ? std::string(text) : sys::lossyUtf8(text);
    // Ranges index the repaired source, so cutting from text could land on the wrong bytes.
    const std::string& source = found.front().source();
    std::string out;
    std::size_t position = 0;
    for (const RxMatch& m : found) {
        out.append(source, position, m.range().begin - position);
        out += fn(m);
        position = m.range().end;
    }
    out.append(source, position);
    return out;
}

std::string Rx::beforeFirstMatch(std::string_view text) const {
    const Subject subject(text);
    Run run(*re_, timeLimit_, subject);
    // Without a match there is nothing to cut off, so the whole text comes back. For the pattern #
    // on "a #b" the result is "a ", with its space kept.
    if (!run.find()) return *subject.source;
    const auto whole = turnGroup(run, subject, 0);
    return whole ? subject.source->substr(0, whole->begin) : *subject.source;
}

}  // namespace kovari

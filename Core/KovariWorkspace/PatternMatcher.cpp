#include "KovariWorkspace/PatternMatcher.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace kovari::workspace {

namespace {

// Matchers cost more to make than most searches of a short path take, so each thread keeps its
// last few, keyed by the serial number of their expression (never reused, so a matcher of an
// expression that is gone is never picked; it only waits for its slot to be taken).
constexpr std::size_t keptMatchers = 8;

struct KeptMatcher {
    std::uint64_t serial = 0;
    std::unique_ptr<icu::RegexMatcher> matcher;
};

std::atomic<std::uint64_t> nextSerial{1};

}  // namespace

PatternMatcher::PatternMatcher(std::string_view expression, Options options)
    : options_(options), serial_(nextSerial++) {
    std::uint32_t flags = 0;
    if (options.ignoreCase) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.dotAll) flags |= UREGEX_DOTALL;
    if (options.multiLine) flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(expression.data(), static_cast<std::int32_t>(expression.size())));
    pattern_.reset(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status)) pattern_.reset();
}

PatternMatcher::~PatternMatcher() = default;

icu::RegexMatcher* PatternMatcher::threadMatcher() const {
    thread_local std::array<KeptMatcher, keptMatchers> kept;
    thread_local std::size_t nextSlot = 0;
    for (KeptMatcher& slot : kept)
        if (slot.serial == serial_) return slot.matcher.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> made(pattern_->matcher(status));
    if (U_FAILURE(status) || !made) return nullptr;
    made->setTimeLimit(options_.timeLimit, status);
    KeptMatcher& slot = kept[nextSlot++ % keptMatchers];
    slot = {serial_, std::move(made)};
    return slot.matcher.get();
}

std::optional<bool> PatternMatcher::search(std::string_view text) const {
    if (!pattern_) return false;
    icu::RegexMatcher* matcher = threadMatcher();
    if (!matcher) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    matcher->reset(input);
    const bool found = matcher->find(status);
    // The matcher must not keep pointing at this call's text.
    static const icu::UnicodeString nothing;
    matcher->reset(nothing);
    if (status == U_REGEX_TIME_OUT) return std::nullopt;
    if (U_FAILURE(status)) return false;
    return found;
}

}  // namespace kovari::workspace

#include "KovariWorkspace/PatternMatcher.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace kovari::workspace {

PatternMatcher::PatternMatcher(std::string_view expression, Options options) : options_(options) {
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

std::optional<bool> PatternMatcher::search(std::string_view text) const {
    if (!pattern_) return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status)) return false;
    if (options_.timeLimit > 0) matcher->setTimeLimit(options_.timeLimit, status);
    bool found = matcher->find(status);
    if (status == U_REGEX_TIME_OUT) return std::nullopt;
    if (U_FAILURE(status)) return false;
    return found;
}

}  // namespace kovari::workspace

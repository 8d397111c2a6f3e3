// A compiled ICU expression that never stops the program and runs each match under a time limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/regex.h>

namespace kovari::workspace {

// Immutable after construction; `search` uses a matcher of the calling thread, so one instance
// serves any number of threads at once.
class PatternMatcher {
public:
    struct Options {
        bool ignoreCase = false;
        bool dotAll = false;
        // ICU match-engine steps (roughly milliseconds); 0 means no limit.
        int timeLimit = 0;
        bool multiLine = false;
    };

    PatternMatcher(std::string_view expression, Options options);
    ~PatternMatcher();

    bool compiled() const { return pattern_ != nullptr; }
    // True or false for a finished search anywhere in `text`; nothing when the time limit ran out.
    // An expression that did not compile finds nothing.
    std::optional<bool> search(std::string_view text) const;
    const icu::RegexPattern* pattern() const { return pattern_.get(); }
    int timeLimit() const { return options_.timeLimit; }

private:
    // This thread's matcher for the expression; nothing when none can be made.
    icu::RegexMatcher* threadMatcher() const;

    Options options_;
    std::uint64_t serial_;
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace kovari::workspace

// Path rules of the workspace tools: glob patterns, the deny rules for secret-looking paths and
// .gitignore rules.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KovariWorkspace/PatternMatcher.hpp"

namespace kovari::workspace {

// The components of a "/"-separated path, empty ones dropped ("a//b/" gives a, b).
std::vector<std::string> pathComponents(std::string_view path);

// A glob turned into an anchored ICU expression. Immutable; safe to share between threads. Matching
// runs dot-all (so "**" crosses line breaks in names) and under a time limit; a time-out is no
// match.
class PathPattern {
public:
    explicit PathPattern(std::string source, bool ignoreCase = false);

    const std::string& source() const { return source_; }
    const std::string& regex() const { return regex_; }

    static std::string toRegex(std::string_view glob);

    bool matches(std::string_view path) const { return test(path).value_or(false); }
    // Nothing when the time limit ran out.
    std::optional<bool> test(std::string_view path) const;

    friend bool operator==(const PathPattern& a, const PathPattern& b) {
        return a.source_ == b.source_ && a.regex_ == b.regex_;
    }

private:
    std::string source_;
    std::string regex_;
    // For "**/" + a rest without "**" or classes, the rest can only match the path's last
    // (slashes in rest + 1) components: only that suffix is searched (-1: the whole path is).
    int suffixSlashes_ = -1;
    std::shared_ptr<const PatternMatcher> matcher_;
};

// The glob patterns of paths that look like secrets. Immutable; safe to share between threads.
// Matching ignores letter case (so .ENV is locked on case-insensitive file systems too) and a
// pattern that runs out of time locks the path.
class DenyRules {
public:
    explicit DenyRules(std::vector<std::string> patterns);

    const std::vector<std::string>& patterns() const { return patterns_; }
    static const DenyRules& defaults();

    bool denies(std::string_view relativePath) const;
    // The two halves of `denies`, for the walk, which has tested every folder above an entry
    // already: the name and folder patterns against one component, the path patterns against a
    // whole path.
    bool deniesName(std::string_view name) const;
    bool deniesPath(std::string_view path) const;

private:
    std::vector<std::string> patterns_;
    // Name and folder patterns (both tested per component) and path patterns, each joined into one
    // alternation so an entry costs one search per component; patterns that do not compile are left
    // out.
    std::shared_ptr<const PatternMatcher> names_;
    std::vector<PathPattern> paths_;
    // Per path pattern, its last component in lower case when that is plain text (no wildcard):
    // an ASCII name that differs from it cannot match, and is not given to the engine.
    std::vector<std::string> lastNames_;
    // Per name or folder pattern, its longest plain text in lower case (a name matching the
    // pattern holds it); empty when some pattern has none, and then every name is searched.
    std::vector<std::string> nameRuns_;
};

// The rules of one .gitignore file, tied to the folder that holds it (relative to the root).
struct IgnoreRules {
    struct Rule {
        PathPattern pattern;
        bool negated = false;
        bool directoryOnly = false;
        friend bool operator==(const Rule&, const Rule&) = default;
    };

    IgnoreRules(std::string_view text, std::string base);

    std::string base;
    std::vector<Rule> rules;

    // True (ignored), false (explicitly kept) or nothing (this file has no say).
    std::optional<bool> decision(std::string_view path, bool isDirectory) const;
};

// The rules files in force, outermost first. A value: `adding` returns a new stack.
class IgnoreStack {
public:
    IgnoreStack() = default;

    const std::vector<std::shared_ptr<const IgnoreRules>>& files() const { return files_; }
    IgnoreStack adding(IgnoreRules rules) const;
    bool ignores(std::string_view relativePath, bool isDirectory) const;

private:
    std::vector<std::shared_ptr<const IgnoreRules>> files_;
};

}  // namespace kovari::workspace

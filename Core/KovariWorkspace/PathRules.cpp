/*
 * Decides which paths are denied and which are ignored, by turning globs into anchored regular
 * expressions that PatternMatcher runs. Deny rules test each component of a path and then the path
 * as a whole; one match is enough, and cheap ASCII text checks spare most of the engine's work.
 * Ignore rules are read line by line from an ignore file, and the last rule that matches decides.
 * A stack applies several such files in the order they were added, a later verdict replacing an
 * earlier one.
 */
#include "KovariWorkspace/PathRules.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace kovari::workspace {

namespace {

// The text in ASCII lower case when it holds no wildcard or escape and only ASCII; else empty.
std::string plainLowerCase(std::string_view glob) {
    std::string out;
    for (char c : glob) {
        if (std::string_view("*?[]\\{}").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) >= 0x80)
            return {};
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// `lower` must already be lower-case ASCII: only `text` is folded here.
bool equalsLowerCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// The glob's longest run of plain text between its '*' and '?' wildcards, in ASCII lower case;
// none when the glob has other syntax or non-ASCII characters (a run could then be missed), or
// no plain text at all.
std::optional<std::string> longestGlobLiteral(std::string_view glob) {
    // "*.tfstate.*" gives ".tfstate." and "id_rsa*" gives "id_rsa". A wildcard ends the run
    // because the text on its two sides need not be adjacent in a matching name.
    std::string best, run;
    for (char c : glob) {
        if (std::string_view("[]\\{}").find(c) != std::string_view::npos ||
            static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
        if (c == '*' || c == '?') {
            run.clear();
            continue;
        }
        run += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (run.size() > best.size()) best = run;
    }
    if (best.empty()) return std::nullopt;
    return best;
}

bool containsLowerCase(std::string_view text, std::string_view lower) {
    return std::search(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

bool isAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU steps (about a millisecond each) that one name or path may take; hostile globs stop here.
constexpr int pathTimeLimit = 50;

// Characters that mean something to the regex engine but are plain text in a glob. '*', '?' and
// '[' are missing because `toRegex` handles them before it asks here. With braces escaped, "{a,b}"
// matches only those five characters, not a choice.
bool isEscaped(char c) {
    switch (c) {
        case '\\':
        case '.':
        case '+':
        case '(':
        case ')':
        case '|':
        case '{':
        case '}':
        case '^':
        case '$':
            return true;
        default:
            return false;
    }
}

// Splits an ignore file at LF, CR, CR LF, VT, FF, NEL, LS and PS; empty lines are dropped.
std::vector<std::string> ignoreLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        if (!line.empty()) lines.push_back(line);
        line.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f') {
            flush();
        } else if (c == '\r') {
            flush();
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x85) {
            flush();
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            flush();
            i += 2;
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // The last line may have no terminator.
    flush();
    return lines;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` lets the part after the last slash be taken; `start` then passes the size and ends the
    // loop. Empty parts are dropped, so "/a//b/" gives "a" and "b", and an empty path gives
    // nothing.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

PathPattern::PathPattern(std::string source, bool ignoreCase)
    : source_(std::move(source)), regex_(toRegex(source_)) {
    std::string_view rest = source_;
    std::string searched = regex_;
    if (rest.rfind("**/", 0) == 0) {
        rest.remove_prefix(3);
        // Without "**" or a class, no wildcard can match a slash, so a match has exactly as many
        // slashes as `rest`, and testing that many trailing components is enough. "**" spans any
        // number of slashes, and a class such as "[!a]" accepts one, so those globs are searched
        // over the whole path.
        if (rest.find("**") == std::string_view::npos && rest.find('[') == std::string_view::npos) {
            suffixSlashes_ = static_cast<int>(std::count(rest.begin(), rest.end(), '/'));
            searched = toRegex(rest);
        }
    }
    // Copies of a pattern share this one compiled matcher, which is const.
    matcher_ = std::make_shared<const PatternMatcher>(
        searched, PatternMatcher::Options{ignoreCase, true, pathTimeLimit});
}

std::string PathPattern::toRegex(std::string_view glob) {
    std::string out = "^";
    std::size_t i = 0;
    while (i < glob.size()) {
        char c = glob[i];
        if (c == '*') {
            if (i + 1 < glob.size() && glob[i + 1] == '*') {
                if (i + 2 < glob.size() && glob[i + 2] == '/') {
                    out += "(?:.*/)?";
                    i += 3;
                } else {
                    out += ".*";
                    i += 2;
                }
            } else {
                out += "[^/]*";
                i += 1;
            }
        } else if (c == '?') {
            out += "[^/]";
            i += 1;
        } else if (c == '[') {
            std::size_t close = glob.find(']', i + 1);
            // A bracket that is never closed is plain text; passed on bare, it would open a class
            // and spoil the expression.
            if (close == std::string_view::npos) {
                out += "\\[";
                i += 1;
                continue;
            }
            std::string_view body = glob.substr(i + 1, close - i - 1);
            out += '[';
            for (std::size_t k = 0; k < body.size(); ++k) {
                if (k == 0 && body[k] == '!') {
                    out += '^';
                } else if (body[k] == '\\') {
                    // A backslash inside a class stands for itself, so it is doubled to keep the
                    // engine from reading it as an escape.
                    out += "\\\\";
                } else {
                    out += body[k];
                }
            }
            out += ']';
            i = close + 1;
        } else if (isEscaped(c)) {
            out += '\\';
            out += c;
            i += 1;
        } else {
            out += c;
            i += 1;
        }
    }
    out += '$';
    return out;
}

std::optional<bool> PathPattern::test(std::string_view path) const {
    if (suffixSlashes_ < 0) return matcher_->search(path);
    std::size_t start = path.size();
    for (int found = 0; found <= suffixSlashes_; ++found) {
        // At 0 there is nothing further left, and `start - 1` would wrap round and search the
        // whole path again.
        std::size_t slash = start == 0 ? std::string_view::npos : path.rfind('/', start - 1);
        if (slash == std::string_view::npos) return matcher_->search(path);
        start = slash;
    }
    return matcher_->search(path.substr(start + 1));
}

DenyRules::DenyRules(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {
    std::string names;
    bool runsComplete = true;
    auto join = [&names](const std::string& regex) {
        // Only expressions that compile alone may join: one bad pattern must not disable the rest.
        if (!PatternMatcher(regex, {}).compiled()) return;
        if (!names.empty()) names += '|';
        // Each translation is "^…$"; the joined form keeps one pair of anchors outside, so the
        // engine tries the start of the text only.
        names += "(?:" + regex.substr(1, regex.size() - 2) + ")";
    };
    // The runs can rule a name out only if every name pattern has given one. A pattern such as "*"
    // has none yet matches any name, so it makes the whole filter useless.
    auto keepRun = [&](std::string_view glob) {
        auto run = longestGlobLiteral(glob);
        if (!run)
            runsComplete = false;
        else if (std::find(nameRuns_.begin(), nameRuns_.end(), *run) == nameRuns_.end())
            nameRuns_.push_back(std::move(*run));
    };
    for (const auto& p : patterns_) {
        if (endsWith(p, "/")) {
            // The slash is dropped and the rest joins the name patterns, so ".ssh/" denies any
            // component called ".ssh", whether it is a folder or a file.
            keepRun(std::string_view(p).substr(0, p.size() - 1));
            join(PathPattern::toRegex(std::string_view(p).substr(0, p.size() - 1)));
        } else if (p.find('/') != std::string::npos) {
            paths_.emplace_back("**/" + p, true);
            // Kept in step with `paths_`: index i means the same pattern in both. "config" is
            // stored for ".kube/config"; a last part with a wildcard stores an empty string, which
            // turns the text comparison off for it.
            lastNames_.push_back(plainLowerCase(p.substr(p.rfind('/') + 1)));
        } else {
            keepRun(p);
            join(PathPattern::toRegex(p));
        }
    }
    if (!runsComplete) nameRuns_.clear();
    if (!names.empty()) {
        // ".env" and "*.pem" give "^(?:(?:\.env)|(?:[^/]*\.pem))$", so one search tests a name
        // against every pattern. The outer group makes both anchors hold for each alternative.
        names_ = std::make_shared<const PatternMatcher>(
            "^(?:" + names + ")$", PatternMatcher::Options{true, true, pathTimeLimit});
    }
}

const DenyRules& DenyRules::defaults() {
    // Built on the first call, then shared by all callers.
    static const DenyRules rules(
        {".env",      ".env.*",      "*.pem",        "*.key",
         "*.p8",      "*.p12",       "*.pfx",        "*.keystore",
         "*.jks",     "id_rsa*",     "id_ed25519*",  "id_ecdsa*",
         "*.tfstate", "*.tfstate.*", "credentials",  "credentials.*",
         ".netrc",    ".npmrc",      ".pypirc",      ".ssh/",
         ".aws/",     ".gnupg/",     ".kube/config", ".docker/config.json"});
    return rules;
}

// A search that runs out of time locks: a secret must not slip through a slow test.
bool DenyRules::deniesName(std::string_view name) const {
    // Null when no name pattern could be joined: then no name is denied.
    if (!names_) return false;
    // An ASCII name holding no pattern's plain text matches none (case folding maps some
    // non-ASCII letters onto ASCII ones, so other names always go to the engine).
    if (!nameRuns_.empty() && isAsciiText(name) &&
        std::none_of(nameRuns_.begin(), nameRuns_.end(),
                     [&](const std::string& run) { return containsLowerCase(name, run); })) {
        return false;
    }
    return names_->search(name).value_or(true);
}

bool DenyRules::deniesPath(std::string_view path) const {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const bool ascii = isAsciiText(last);
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        // Case folding maps some non-ASCII letters onto ASCII ones, so only an ASCII name is
        // compared as text.
        if (ascii && !lastNames_[i].empty() && !equalsLowerCase(last, lastNames_[i])) continue;
        if (paths_[i].test(path).value_or(true)) return true;
    }
    return false;
}

bool DenyRules::denies(std::string_view relativePath) const {
    auto parts = pathComponents(relativePath);
    if (parts.empty()) return false;
    // Every component counts, not just the last: "a/.ssh/notes" is denied because of its folder.
    // An empty path has no components and is not denied.
    for (const auto& part : parts) {
        if (deniesName(part)) return true;
    }
    return deniesPath(relativePath);
}

IgnoreRules::IgnoreRules(std::string_view text, std::string base) : base(std::move(base)) {
    for (std::string line : ignoreLines(text)) {
        while (!line.empty() && line.back() == ' ' && !endsWith(line, "\\ ")) line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        bool negated = false;
        if (line.front() == '!') {
            negated = true;
            line.erase(0, 1);
        }
        // Comes after the tests for '#' and '!', so "\#a" is a rule for "#a" rather than a
        // comment, and "\!a" one for "!a" rather than a negation.
        if (!line.empty() && line.front() == '\\') line.erase(0, 1);
        bool directoryOnly = false;
        if (!line.empty() && line.back() == '/') {
            directoryOnly = true;
            line.pop_back();
        }
        if (line.empty()) continue;
        bool anchored = line.find('/') != std::string::npos;
        if (!line.empty() && line.front() == '/') line.erase(0, 1);
        std::string glob = anchored ? line : "**/" + line;
        rules.push_back(Rule{PathPattern(glob), negated, directoryOnly});
    }
}

std::optional<bool> IgnoreRules::decision(std::string_view path, bool isDirectory) const {
    std::string_view local = path;
    if (!base.empty()) {
        // The character after the prefix must be a slash, or base "src" would also claim "src2/a".
        // The base folder itself is outside its own rules.
        if (path.size() <= base.size() || path.substr(0, base.size()) != base ||
            path[base.size()] != '/') {
            return std::nullopt;
        }
        local = path.substr(base.size() + 1);
    }
    std::optional<bool> verdict;
    for (const auto& rule : rules) {
        if (rule.directoryOnly && !isDirectory) continue;
        // No early exit, since a later rule overrides: after "*.log" and "!keep.log", "keep.log"
        // ends as false. That differs from no verdict, because false can undo what an earlier file
        // of the stack decided.
        if (rule.pattern.matches(local)) verdict = !rule.negated;
    }
    return verdict;
}

// Leaves this stack as it was and shares the rules already in it, so one parent's stack can be
// extended separately for each of its subfolders.
IgnoreStack IgnoreStack::adding(IgnoreRules rules) const {
    IgnoreStack copy = *this;
    copy.files_.push_back(std::make_shared<const IgnoreRules>(std::move(rules)));
    return copy;
}

bool IgnoreStack::ignores(std::string_view relativePath, bool isDirectory) const {
    // Holds whatever the ignore files say; no negated rule can bring ".git" back.
    if (relativePath == ".git" || endsWith(relativePath, "/.git")) return true;
    bool ignored = false;
    // Only the path itself is tested, not its parents: under the rule "build/", "build/a.o" comes
    // out as not ignored. A walk must therefore stop at the ignored folder.
    for (const auto& file : files_) {
        if (auto verdict = file->decision(relativePath, isDirectory)) ignored = *verdict;
    }
    return ignored;
}

}  // namespace kovari::workspace

// Shell variables and substitutions: static values, rewriting of references and substitutions,
// quoting, and removal of file-descriptor redirections.
#include <set>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/Shell.hpp"
#include "KovariVerify/ShellScan.hpp"

namespace kovari::Shell {
namespace {

// Works out which shell variables have a value that can be read from the text alone, and rewrites
// command lines with those values. shellEnv walks the lines in order and has assignValue read each
// assignment against the values gathered so far; loopValues does the same kind of walk for the
// word lists of `for` loops. Both drop a name as soon as some line makes it depend on a run.
// replaceSubst then puts known values, or a placeholder, into a line and collects the commands
// inside substitutions, while dropFdRedirects removes descriptor plumbing. Both of these leave
// quote tracking to walkQuotes and supply just the step.
const Rx& assignRx() {
    static const Rx rx(R"re(^(?:(?:export|readonly)\s+)?([A-Za-z_][A-Za-z0-9_]*)=(.*)$)re");
    return rx;
}
const Rx& readVarsRx() {
    static const Rx rx(R"re(\bread\s+([^;|&<>]*))re");
    return rx;
}
const Rx& identifierRx() {
    static const Rx rx(R"re(\A(?:[A-Za-z_]\w*)\z)re");
    return rx;
}
const Rx& forVarRx() {
    static const Rx rx(R"re(\bfor\s+([A-Za-z_]\w*)\s+in\b)re");
    return rx;
}
const Rx& singleQuotedRx() {
    static const Rx rx(R"re(\A(?:'([^']*)'(?:\s+#.*)?)\z)re");
    return rx;
}
const Rx& doubleQuotedRx() {
    static const Rx rx(R"re(\A(?:"((?:[^"\\]|\\.)*)"(?:\s+#.*)?)\z)re");
    return rx;
}
const Rx& bareWordRx() {
    static const Rx rx(R"re(\A(?:([^\s"'`;|&<>()]*)(?:\s+#.*)?)\z)re");
    return rx;
}
const Rx& unescapeRx() {
    static const Rx rx(R"re(\\(["\\$`]))re");
    return rx;
}
// `[|&;<>()`'"\\]`: a character that ends or changes a shell word.
bool needsQuote(std::string_view text) {
    return text.find_first_of("|&;<>()`'\"\\") != std::string_view::npos;
}
// `[^A-Za-z0-9_@%+=:,./-]`: a character outside the safe set (every byte of a character beyond
// ASCII is outside it too).
bool unsafe(std::string_view text) {
    for (const char c : text) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
        if (!safe) return true;
    }
    return false;
}

bool isStarter(char32_t c) {
    return c == U' ' || c == U'\t' || c == U';' || c == U'|' || c == U'&' || c == U'(';
}

// Every `varRef` in the body replaced by its known value, or the placeholder; none once the result
// grows past `maxValueBytes`.
std::optional<std::string> substituteKnown(std::string_view body, const Variables& known) {
    std::u32string text = toScalars(body);
    detail::ClosingBraces braces(text);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Checked before each step, so the result overshoots the limit by one insertion at most,
        // even when a short body repeats a long value many times.
        if (out.size() > maxValueBytes) return std::nullopt;
        if (text[i] == U'$') {
            if (auto ref = detail::varRefAt(text, i, &braces)) {
                auto value = known.find(fromScalars(ref->name));
                // The inserted value goes to out and is not scanned again, so a `$` inside it
                // starts no further replacement and a value cannot expand without end.
                out += value != known.end() ? value->second : std::string(placeholder);
                i += ref->length;
                continue;
            }
        }
        sys::appendUtf8(out, text[i]);
        ++i;
    }
    // The check in the loop runs before each step, so growth from the last one is caught here.
    if (out.size() > maxValueBytes) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> assignValue(std::string_view raw, const Variables& known) {
    std::string text = pyStrip(raw);
    // Single quotes make the text literal: it returns before any substitution or unescaping, so
    // `'$HOME'` keeps its dollar sign.
    if (text.starts_with('\'')) {
        auto m = singleQuotedRx().at(text);
        // The whole value has to be one quoted string, with at most a comment after it. `'a'b` has
        // no match and counts as unknown.
        if (!m) return std::nullopt;
        std::string value = m->group(1).value_or("");
        if (value.size() > maxValueBytes) return std::nullopt;
        return value;
    }
    // A bare value may hold a `#` within the word: `a#b` is taken whole, while `a # note` gives
    // `a`. An empty value matches too and is a known empty string, not an unknown one.
    auto m = text.starts_with('"') ? doubleQuotedRx().at(text) : bareWordRx().at(text);
    if (!m) return std::nullopt;
    std::string body = m->group(1).value_or("");
    // The output of a command substitution exists only in a run, so the value is unknown.
    // Single-quoted text has already returned and may contain either form.
    if (body.find('`') != std::string::npos || body.find("$(") != std::string::npos)
        return std::nullopt;
    std::optional<std::string> value = substituteKnown(body, known);
    if (!value) return std::nullopt;
    if (value->find('\\') == std::string::npos) return value;
    return unescapeRx().sub(*value, [](const RxMatch& e) { return e.group(1).value_or(""); });
}

Variables shellEnv(const std::vector<std::string>& lines, Variables preset) {
    Variables values = std::move(preset);
    // Names that some line sets to a value the text does not tell. They are collected apart and
    // removed at the end, so a literal assignment on a later line cannot bring such a name back.
    std::set<std::string> computed;
    for (const std::string& raw : lines) {
        std::string line = pyStrip(raw);
        // Each pattern needs a text of its own ("=", "read", "for"); lines without it skip the
        // pattern, which is most of the reading time saved.
        auto m = line.find('=') != std::string::npos ? assignRx().at(line) : std::nullopt;
        if (m) {
            std::string name = m->group(1).value_or("");
            // Values known so far feed later lines: after `A=1`, the line `B=$A/x` stores `1/x`. A
            // later literal assignment replaces an earlier one, and a preset too.
            if (auto value = assignValue(m->group(2).value_or(""), values))
                values[name] = *value;
            else
                computed.insert(name);
        }
        if (line.find("read") != std::string::npos)
            for (const RxMatch& read : readVarsRx().matches(line))
                for (const std::string& word : pyWords(read.group(1).value_or("")))
                    if (identifierRx().at(word)) computed.insert(word);
        if (line.find("for") != std::string::npos)
            for (const RxMatch& loop : forVarRx().matches(line))
                computed.insert(loop.group(1).value_or(""));
    }
    // This also removes a preset value, because the lines may have changed it.
    for (const std::string& name : computed) values.erase(name);
    return values;
}

std::map<std::string, std::vector<std::string>> loopValues(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> loops;
    std::set<std::string> other;  // assigned, read, or looped over what only a run could tell
    for (const std::string& raw : lines) {
        std::string line = pyStrip(raw);
        if (line.find('=') != std::string::npos)
            if (auto m = assignRx().at(line)) other.insert(m->group(1).value_or(""));
        if (line.find("read") != std::string::npos)
            for (const RxMatch& read : readVarsRx().matches(line))
                for (const std::string& word : pyWords(read.group(1).value_or("")))
                    other.insert(word);
        if (line.find("for") == std::string::npos) continue;
        for (const RxMatch& loop : forVarRx().matches(line)) {
            const std::string name = loop.group(1).value_or("");
            std::string list = loop.after();
            // Keeps the list alone: for `for f in a b; do` the text after `in` is cut at the
            // semicolon. Without one, the whole rest of the line is taken.
            list = list.substr(0, list.find_first_of(";\n"));
            std::vector<std::string> words = pyWords(list);
            // A `do` can be left at the end only when no semicolon cut it off; it is not one of
            // the values.
            if (!words.empty() && words.back() == "do") words.pop_back();
            for (std::string& word : words)
                if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') &&
                    word.back() == word.front())
                    word = word.substr(1, word.size() - 2);
            // A word that still holds `$`, `*` or a quote is unsafe, and what it expands to is not
            // in the text. One such word rules out the whole list, and so does an empty list.
            const bool literal = !words.empty() &&
                                 std::all_of(words.begin(), words.end(),
                                             [](const std::string& word) { return !unsafe(word); });
            // A second loop over the same name makes its value depend on the place in the script,
            // so the name is given up altogether.
            if (!literal || loops.contains(name)) {
                other.insert(name);
                continue;
            }
            // Values past the limit are left out, so a stored list may be just the beginning of
            // the loop's.
            if (words.size() > maxLoopValues) words.resize(maxLoopValues);
            loops.emplace(name, std::move(words));
        }
    }
    // Removal waits until every line is read, so an assignment counts against a loop whether it
    // stands before or after it.
    for (const std::string& name : other) loops.erase(name);
    return loops;
}

std::string envValue(std::string_view value, bool insideDoubleQuotes) {
    if (insideDoubleQuotes) {
        // Backslashes are doubled first; the other way round, those added before quotes would be
        // doubled as well. `a"b` becomes `a\"b`.
        return replacedAll(replacedAll(value, "\\", "\\\\"), "\"", "\\\"");
    }
    // Blanks alone call for no quotes, so `a b` goes in bare and splits into two words, as an
    // unquoted reference does. `a;b` is quoted, or its semicolon would end the command.
    if (needsQuote(value)) return quote(value);
    return std::string(value);
}

std::string quote(std::string_view text) {
    if (text.empty()) return "''";
    if (!unsafe(text)) return std::string(text);
    // A single quote cannot appear inside single quotes, so each one closes the string, stands in
    // double quotes and opens it again: `it's` becomes `'it'"'"'s'`.
    return "'" + replacedAll(text, "'", "'\"'\"'") + "'";
}

std::string replaceSubst(std::string_view line, std::vector<std::string>& found,
                         const Variables& known) {
    // The budget is fresh for each call here; a caller that wants one limit over several lines
    // passes its own to the other overload.
    std::size_t budget = maxInsertedBytes;
    return replaceSubst(line, found, known, budget);
}

std::string replaceSubst(std::string_view line, std::vector<std::string>& found,
                         const Variables& known, std::size_t& budget) {
    std::u32string text = toScalars(line);
    detail::ClosingBraces braces(text);
    const std::size_t n = text.size();
    // Substitutions and references are replaced inside double quotes too; in single quotes, never.
    return detail::walkQuotes(text, [&](std::string& out, std::size_t i, bool dbl) -> std::size_t {
        const char32_t c = text[i];
        if (c == U'`') {
            std::size_t close = text.find(U'`', i + 1);
            if (close == std::u32string::npos) {
                out += '`';
                return 1;
            }
            // The command goes to found without its backticks, and the line gets a placeholder for
            // its output. found is appended to, so what the caller already holds stays.
            found.push_back(fromScalars(std::u32string_view(text).substr(i + 1, close - i - 1)));
            out += placeholder;
            return close + 1 - i;
        }
        // Taking both scalars at once keeps the escaped backtick from being offered again as the
        // start of a substitution.
        if (c == U'\\' && i + 1 < n && text[i + 1] == U'`') {
            out += '`';
            return 2;
        }
        if (c != U'$') return 0;
        if (i + 1 < n && text[i + 1] == U'(') {
            // Count nested parentheses from the "(" on; an unclosed one runs to the line's end.
            std::size_t depth = 0;
            // Starts on the opening parenthesis itself, so depth is at least 1 before any `)` is
            // met and cannot wrap below zero. In `$(a (b) c)` the `)` after `b` brings it from 2
            // to 1, and the last one ends the scan.
            std::size_t j = i + 1;
            std::size_t close = n;
            for (; j < n; ++j) {
                if (text[j] == U'(')
                    ++depth;
                else if (text[j] == U')' && --depth == 0) {
                    close = j;
                    break;
                }
            }
            std::u32string_view inner =
                std::u32string_view(text).substr(i + 2, (close < n ? close : n) - (i + 2));
            // A second parenthesis means arithmetic, as in `$((1+2))`: it gets a placeholder, but
            // there is no command to record.
            if (!inner.starts_with(U'(')) found.push_back(fromScalars(inner));
            out += placeholder;
            return (close < n ? close + 1 : n) - i;
        }
        if (auto ref = detail::varAt(text, i, &braces)) {
            auto value = known.find(fromScalars(ref->name));
            // A value too large for what is left becomes a placeholder without using up the
            // budget, so a shorter one after it can still go in. The cost is the value's own size,
            // before any quoting.
            if (value != known.end() && value->second.size() <= budget) {
                budget -= value->second.size();
                out += envValue(value->second, dbl);
            } else {
                out += placeholder;
            }
            return ref->length;
        }
        if (std::size_t length = detail::specialAt(text, i)) {
            out += placeholder;
            return length;
        }
        out += '$';
        return 1;
    });
}

std::string shown(const Words& argv) {
    std::vector<std::string> words;
    // Only long words are cut and marked with an ellipsis. No quotes are added, so a word with a
    // blank in it looks like two: the result is for display, not for splitting again.
    for (const std::string& word : argv)
        words.push_back(pyCount(word) > static_cast<std::int64_t>(maxShownArgument)
                            ? py(word, static_cast<std::int64_t>(maxShownArgument)) + "…"
                            : word);
    return joined(words, " ");
}

std::string dropFdRedirects(std::string_view line) {
    std::u32string text = toScalars(line);
    const std::size_t n = text.size();
    // Redirections are dropped outside quotes only.
    return detail::walkQuotes(text, [&](std::string& out, std::size_t i, bool dbl) -> std::size_t {
        if (dbl) return 0;
        const char32_t c = text[i];
        // Digits are a descriptor only where a word begins. In `a2>&1` the `2` belongs to the
        // word, so just `>&1` is dropped and `a2` stays.
        const bool wordStart = i == 0 || isStarter(text[i - 1]);
        if (wordStart || c == U'<' || c == U'>') {
            if (std::size_t length = detail::fdDupAt(text, i)) return length;
        }
        if (wordStart) {
            // Drops the number alone: `2>err` becomes `>err`, which keeps the redirection and its
            // file in the line.
            if (std::size_t length = detail::fdNumberAt(text, i)) return length;
        }
        if (c == U'&' && i + 1 < n && text[i + 1] == U'>') {
            // The blank keeps the word before it apart: `echo 2&>log` becomes `echo 2 >log`, where
            // `2>log` would turn the argument into a descriptor.
            out += " >";
            return 2;
        }
        return 0;
    });
}

}  // namespace kovari::Shell

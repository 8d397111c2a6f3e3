// PowerShell's lines as the bash reader reads them: its own line continuation and assignments
// rewritten, a line only PowerShell reads left to be named as not checked.
#include <optional>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/Shell.hpp"

namespace kovari::Shell {
namespace {

// `$name = value` and `$env:NAME = value`.
const Rx& assignmentRx() {
    static const Rx rx(R"re(^\s*\$(env:)?([A-Za-z_]\w*)\s*=\s*(.*)$)re");
    return rx;
}
// A value that is a command's output rather than a literal: it starts with a program's name.
const Rx& commandValueRx() {
    static const Rx rx(R"re(^[A-Za-z][\w.-]*(\s|$))re");
    return rx;
}

// Whether the line holds what only PowerShell reads, outside single quotes: a backtick (its
// escape character, a command substitution to bash), a subexpression "$(", an array or hash table
// "@(" "@{", or a here-string "@'" "@"".
bool onlyPowerShellReads(std::string_view line) {
    bool single = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'' && !(i > 0 && line[i - 1] == '@')) single = !single;
        if (single) continue;
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (c == '`' || (c == '$' && next == '(') ||
            (c == '@' && (next == '(' || next == '{' || next == '\'' || next == '"')))
            return true;
    }
    return false;
}

// Whether the line, its trailing blanks aside, ends with PowerShell's continuation backtick.
bool continues(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line.ends_with('`');
}

// The end of a here-string or block comment the line opens, or none.
std::optional<std::string> opensUntil(std::string_view line) {
    const std::string stripped = pyStrip(line);
    if (stripped.ends_with("@'")) return "'@";
    if (stripped.ends_with("@\"")) return "\"@";
    if (stripped.starts_with("<#") && stripped.find("#>") == std::string::npos) return "#>";
    return std::nullopt;
}

// One logical line as bash reads it.
std::string rewritten(const std::string& line) {
    if (pyStrip(line).empty() || pyStrip(line).starts_with('#')) return line;
    if (onlyPowerShellReads(line)) return std::string(powerShellLine);
    auto m = assignmentRx().at(line);
    if (!m) return line;
    const std::string name = m->group(2).value_or("");
    const std::string value = pyStrip(m->group(3).value_or(""));
    const std::string assigned =
        commandValueRx().at(value) ? name + "=$(" + value + ")" : name + "=" + value;
    return m->group(1) ? "export " + assigned : assigned;
}

}  // namespace

std::string fromPowerShell(std::string_view script) {
    std::string result;
    std::string pending;  // a line continued with a backtick, without it
    std::optional<std::string> until;
    for (const std::string& raw : pyLines(script)) {
        if (until) {
            if (pyStrip(raw).starts_with(*until)) until.reset();
            continue;
        }
        if (auto end = opensUntil(raw)) {
            until = std::move(end);
            pending.clear();
            result += std::string(powerShellLine) + "\n";
            continue;
        }
        if (continues(raw)) {
            std::string_view line = raw;
            line = line.substr(0, line.find_last_of('`'));
            pending.append(line).push_back(' ');
            continue;
        }
        result += rewritten(pending + raw) + "\n";
        pending.clear();
    }
    if (!pending.empty()) result += rewritten(pending) + "\n";
    return result;
}

}  // namespace kovari::Shell

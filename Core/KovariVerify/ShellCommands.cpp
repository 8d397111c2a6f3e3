// The shell reader's pipeline: logical lines, functions, variables, word splitting and the cutting
// of words into simple commands.
#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string_view>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/Shell.hpp"
#include "KovariVerify/ShellScan.hpp"

namespace kovari::Shell {
namespace {

const Rx& continuationRx() {
    static const Rx rx(R"re(\\\r?\n)re");
    return rx;
}
const Rx& heredocStartRx() {
    static const Rx rx(R"re(<<-?\s*['"]?(\w+)['"]?)re");
    return rx;
}

bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9');
}

// `^[A-Za-z_][A-Za-z0-9_]*=`: a word that assigns a variable.
bool isLeadingAssign(const std::string& word) {
    std::size_t end = 0;
    if (end < word.size() && isNameStart(word[end]))
        while (end < word.size() && isNameChar(word[end])) ++end;
    return end > 0 && end < word.size() && word[end] == '=';
}

bool isShellWord(const std::string& word) {
    static const std::set<std::string> shellWords = {
        "if", "then", "elif", "else", "do", "while", "until", "!", "{", "sudo", "time", "exec"};
    return shellWords.contains(word);
}

bool isOperatorWord(const std::string& word) {
    if (word.empty()) return false;
    for (char c : word)
        if (std::string_view("|&;()<>").find(c) == std::string_view::npos) return false;
    return true;
}

bool isRedirect(const std::string& word) {
    return word == ">" || word == ">>" || word == "<" || word == "2>" || word == ">|";
}

// Substitutions nest; past this depth their inner texts are not read again, so a deeply nested
// "$($($(…" cannot make the reading quadratic.
constexpr int maxSubstitutionDepth = 16;

// The logical lines of a script: a console transcript's prompts and output removed (see
// withoutPrompts), continuations joined, open quotes joined, heredoc bodies, comments and empty
// lines dropped, a "$ " prompt removed.
std::vector<std::string> logicalLines(std::string_view script) {
    std::string joined = continuationRx().sub(withoutPrompts(script), " ");
    std::vector<std::string> result;
    std::optional<std::string> terminator;
    std::optional<std::string> pending;
    detail::QuoteScanner pendingScan;

    auto complete = [&](std::string line) {
        // Only a line holding "<<" can open a heredoc; most lines skip the pattern.
        auto start =
            line.find("<<") != std::string::npos ? heredocStartRx().find(line) : std::nullopt;
        terminator = start ? start->group(1) : std::nullopt;
        if (line.empty() || line.starts_with('#')) return;
        if (line.starts_with("$ ")) line.erase(0, 2);
        result.push_back(std::move(line));
    };

    for (const std::string& raw : pyLines(joined)) {
        std::string line = pyStrip(raw);
        if (pending) {
            pending->push_back(' ');
            pending->append(line);
            pendingScan.feed(U" ");
            pendingScan.feed(toScalars(line));
            if (pendingScan.open()) continue;
            std::string text = std::move(*pending);
            pending.reset();
            complete(std::move(text));
        } else if (terminator) {
            if (line == *terminator) terminator.reset();
        } else if (line.starts_with('#')) {
            complete(std::move(line));
        } else {
            detail::QuoteScanner scan;
            scan.feed(toScalars(line));
            if (scan.open()) {
                pending = std::move(line);
                pendingScan = scan;
            } else {
                complete(std::move(line));
            }
        }
    }
    return result;
}

// Cuts the words of one line into commands at operator words; a redirect swallows the next word.
void cutCommands(Words words, std::vector<Words>& out) {
    words.push_back(";");
    Words current;
    bool targetPending = false;
    for (std::string& word : words) {
        if (isOperatorWord(word)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
            targetPending = isRedirect(word);
        } else if (targetPending) {
            targetPending = false;
        } else {
            current.push_back(std::move(word));
        }
    }
}

// The preset values of the names the lines refer to ("$name" or "${name"), the only ones that
// reading them can look up.
Variables referencedPreset(const std::vector<std::string>& lines, const PresetLookup& preset) {
    Variables values;
    for (const std::string& line : lines) {
        for (std::size_t at = line.find('$'); at != std::string::npos; at = line.find('$', at)) {
            std::size_t start = at + 1;
            if (start < line.size() && line[start] == '{') ++start;
            std::size_t end = start;
            if (end < line.size() && isNameStart(line[end]))
                while (end < line.size() && isNameChar(line[end])) ++end;
            at = std::max(end, at + 1);
            if (end == start) continue;
            std::string name = line.substr(start, end - start);
            if (values.contains(name)) continue;
            if (const std::string* value = preset(name)) values.emplace(std::move(name), *value);
        }
    }
    return values;
}

// The text cut at every line feed.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t feed = text.find('\n', begin);
        lines.push_back(text.substr(begin, feed == std::string_view::npos ? feed : feed - begin));
        if (feed == std::string_view::npos) return lines;
        begin = feed + 1;
    }
}

const Rx& promptRx() {
    static const Rx rx("[ \\t]*" + std::string(promptPattern));
    return rx;
}
// A continuation prompt: bash's "> ", zsh's "quote> " and the like, PowerShell's ">> ".
const Rx& continuationPromptRx() {
    static const Rx rx(R"re([ \t]*(?:\w*>|>>)(?: |\r?$))re");
    return rx;
}
// The first word of a line a script runs rather than prints: a program of this field, a command
// scripts use around them, or an assignment.
const Rx& commandLineRx() {
    static const Rx rx(
        R"re([ \t]*(?:(?:aws|kubectl|helm|terraform|gh|docker|docker-compose|eksctl|echo|export|cd|cat|sudo|curl|wget|chmod|mkdir|rm|cp|mv|ls|grep|jq|sed|awk|set|source|tee|unzip|tar|pip|pip3|npm|apt|apt-get|yum|dnf|brew|systemctl|git|ssh|for|if|while|done|fi)(?:\s|$)|[A-Za-z_]\w*=))re");
    return rx;
}
// A root prompt's line that runs a program of this field.
const Rx& rootCommandRx() {
    static const Rx rx(
        R"re([ \t]*# (?:sudo )?(?:aws|kubectl|helm|terraform|gh|docker|docker-compose|eksctl) [a-z])re");
    return rx;
}

// The text after a command prompt at the line's start, or none; a root shell's "# " only when
// `root`.
std::optional<std::string_view> afterCommandPrompt(std::string_view line, bool root) {
    if (root) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string_view::npos && line[start] == '#') {
            std::string_view rest = line.substr(start + 1);
            if (rest.empty() || rest == "\r") return rest;
            if (rest.front() == ' ') return rest.substr(1);
        }
    }
    const auto m = promptRx().at(line);
    if (!m) return std::nullopt;
    return line.substr(std::min(line.size(), m->range().end));
}

// The text after a continuation prompt at the line's start, or none.
std::optional<std::string_view> afterContinuationPrompt(std::string_view line) {
    const auto m = continuationPromptRx().at(line);
    if (!m) return std::nullopt;
    return line.substr(std::min(line.size(), m->range().end));
}

// Whether the block is a root shell's transcript: a "# " line runs a program of this field and is
// followed by output, and no line without a prompt reads as a command. A script's comments are no
// prompts: its commands stand on lines of their own.
bool readsAsRootTranscript(const std::vector<std::string_view>& lines) {
    bool rootCommand = false;
    bool output = false;
    bool afterPrompt = false;
    for (const std::string_view line : lines) {
        const bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
        if (blank) continue;
        const bool prompted = line.find_first_not_of(" \t") == line.find('#');
        if (prompted) {
            rootCommand = rootCommand || rootCommandRx().at(line).has_value();
        } else {
            if (commandLineRx().at(line)) return false;
            output = output || afterPrompt;
        }
        afterPrompt = prompted;
    }
    return rootCommand && output;
}

bool endsContinued(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line.ends_with('\\');
}

}  // namespace

std::string withoutPrompts(std::string_view script) {
    const std::vector<std::string_view> lines = splitLines(script);
    const bool prompted = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
        return afterCommandPrompt(line, false).has_value();
    });
    const bool root =
        !prompted && script.find('#') != std::string_view::npos && readsAsRootTranscript(lines);
    if (!prompted && !root) return std::string(script);
    std::string result;
    bool continued = false;  // the line before ended with "\"
    bool kept = false;       // the line before was a command or its continuation
    std::optional<std::string> terminator;
    for (const std::string_view line : lines) {
        std::optional<std::string_view> text;
        if (terminator || continued)
            text = afterContinuationPrompt(line).value_or(line);
        else if (auto command = afterCommandPrompt(line, root))
            text = command;
        else if (kept)
            text = afterContinuationPrompt(line);  // inside an open quote; else output
        kept = text.has_value();
        if (!kept) continue;
        result.append(*text).push_back('\n');
        if (terminator) {
            if (pyStrip(*text) == *terminator) terminator.reset();
            continue;
        }
        continued = endsContinued(*text);
        if (text->find("<<") != std::string_view::npos)
            if (auto start = heredocStartRx().find(std::string(*text)))
                terminator = start->group(1);
    }
    return result;
}

std::vector<Words> commands(std::string_view script) {
    return commands(script, Variables{});
}

std::vector<Words> commands(std::string_view script, const Variables& preset) {
    return commands(script, [&](const std::string& name) -> const std::string* {
        auto it = preset.find(name);
        return it == preset.end() ? nullptr : &it->second;
    });
}

namespace {

std::vector<Words> commandsWith(const std::vector<std::string>& lines, const Variables& known);

}  // namespace

std::vector<Words> commands(std::string_view script, const PresetLookup& preset) {
    const std::vector<std::string> lines = expandFunctions(logicalLines(script));
    Variables known = shellEnv(lines, referencedPreset(lines, preset));
    const auto loops = loopValues(lines);
    if (loops.empty()) return commandsWith(lines, known);
    // A loop over literal words runs its body once per word: read the script once per value (the
    // loop variables of one script step together), each distinct command kept once.
    std::size_t rounds = 0;
    for (const auto& [name, values] : loops) rounds = std::max(rounds, values.size());
    auto withRound = [&](std::size_t round) {
        for (const auto& [name, values] : loops)
            known[name] = values[std::min(round, values.size() - 1)];
        return commandsWith(lines, known);
    };
    std::vector<Words> result = withRound(0);
    std::set<Words> seen(result.begin(), result.end());
    for (std::size_t round = 1; round < rounds; ++round)
        for (Words& words : withRound(round))
            if (seen.insert(words).second) result.push_back(std::move(words));
    return result;
}

namespace {

std::vector<Words> commandsWith(const std::vector<std::string>& lines, const Variables& known) {
    std::size_t budget = maxInsertedBytes;

    struct Queued {
        std::string line;
        int depth = 0;
    };
    std::deque<Queued> queue;
    for (const std::string& line : lines) queue.push_back({line, 0});

    std::vector<Words> gathered;
    while (!queue.empty()) {
        Queued item = std::move(queue.front());
        queue.pop_front();
        std::vector<std::string> found;
        std::string line = dropFdRedirects(replaceSubst(item.line, found, known, budget));
        if (item.depth < maxSubstitutionDepth)
            for (std::string& inner : found) queue.push_back({std::move(inner), item.depth + 1});
        try {
            cutCommands(tokens(line, true, true), gathered);
        } catch (const LexError&) {
            continue;
        }
    }

    std::vector<Words> result;
    for (Words& command : gathered) {
        std::size_t first = 0;
        while (first < command.size() &&
               (isLeadingAssign(command[first]) || isShellWord(command[first])))
            ++first;
        if (first == command.size()) continue;
        result.emplace_back(std::make_move_iterator(command.begin() + first),
                            std::make_move_iterator(command.end()));
    }
    return result;
}

}  // namespace

}  // namespace kovari::Shell

#include "KovariKit/AnswerFixes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <unordered_map>

#include "KovariKit/Fences.hpp"
#include "KovariKit/SequenceMatcher.hpp"
#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari {

namespace {

// Applied to the body's first line of code: a key deeper in the body (a heredoc of a shell
// script, a manifest quoted in prose) says nothing about the block's own kind.
const Rx& yamlBody() {
    static const Rx rx(R"rx(^\s*(apiVersion|kind):)rx");
    return rx;
}
const Rx& hclBody() {
    static const Rx rx(
        R"rx(^\s*(resource|module|data|variable|terraform|provider|output|locals)\s*("|\{))rx");
    return rx;
}
// Applied anchored at the start of the body.
const Rx& dockerStart() {
    static const Rx rx(R"rx(\s*(#.*\n\s*)*(FROM|ARG)\s+\S)rx");
    return rx;
}
const Rx& dockerFrom() {
    static const Rx rx(R"rx(^\s*FROM\s)rx", Rx::multiline);
    return rx;
}
// Applied anchored at the start of the body.
const Rx& shellStart() {
    static const Rx rx(R"rx(\s*(aws|kubectl|eksctl|helm|terraform|docker|gh)\s)rx");
    return rx;
}

// The body's first line that is neither blank, a comment nor a YAML document marker.
std::string_view firstCodeLine(std::string_view body) {
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        const std::string trimmed = trimSpacesAndTabs(line);
        if (!trimmed.empty() && !trimmed.starts_with('#') && !trimmed.starts_with("//") &&
            trimmed != "---" && trimmed != "\r")
            return line;
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return {};
}

// Labels of a shell: the user's word for how the lines are read (PowerShell's backtick joins
// lines, cmd's caret), which a block starting with a command keeps. A transcript's "console"
// label is no shell's and reads as bash.
bool namesAShell(const std::string& lang) {
    static const std::set<std::string> shells = {
        "bash", "sh",   "shell", "zsh", "powershell", "ps1",    "pwsh",
        "posh", "ps",   "cmd",   "bat", "batch",      "dos",    "fish",
        "csh",  "tcsh", "ksh",   "nu",  "nushell",    "elvish", "xonsh"};
    return shells.contains(lang);
}

// The first rule whose body test holds and whose label is not already the target decides.
std::string fenceLabel(const std::string& lang, const std::string& body) {
    const std::string first(firstCodeLine(body));
    if (yamlBody().at(first) && lang != "yaml" && lang != "yml") return "yaml";
    const bool hcl = hclBody().at(first).has_value();
    if (hcl && lang != "hcl" && lang != "terraform") return "hcl";
    if (dockerStart().match(body) && dockerFrom().search(body) && lang != "dockerfile") {
        return "dockerfile";
    }
    // Terraform code that opens with `terraform {` is not a command line.
    if (!hcl && shellStart().match(body) && !namesAShell(lang)) return "bash";
    return lang;
}

std::vector<std::string> distinctSorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return pyLess(a, b); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// A candidate whose quick ratio (an upper bound of its ratio) is below this can neither win
// (0.9 needed) nor come within 0.02 of a winner, so its full ratio is never computed.
constexpr double mattersFrom = 0.85;

// Comparisons of a name with a candidate of about its length, in one answer. Each costs up to the
// product of their lengths, and an answer full of names against a reference full of names would
// make millions; past this, the remaining names stay as written.
constexpr std::size_t maxComparisons = 20000;
// Longer names are never fixed: dotted identifiers are far shorter, and the cost of comparing two
// names grows with the product of their lengths.
constexpr std::int64_t maxNameScalars = 256;

// The known names with their lengths and matchers, each made once (a matcher is built for its
// `b`, the candidate), asked for one name after another within the comparison budget.
class Candidates {
public:
    // The best replacement for `name` among `seen` and `extra`, or none.
    std::optional<std::string> best(const std::string& name, const std::set<std::string>& seen,
                                    const std::set<std::string>* extra) {
        const std::int64_t length = pyCount(name);
        if (length > maxNameScalars) return std::nullopt;
        std::vector<std::pair<double, std::string>> scored;
        bool spent = false;
        const auto score = [&](const std::string& candidate) {
            Known& known = knownFor(candidate);
            if (spent || std::llabs(known.length - length) > 4) return;
            if (comparisons_ == maxComparisons) {
                spent = true;
                return;
            }
            ++comparisons_;
            known.matcher.setA(name);
            if (known.matcher.quickRatio() < mattersFrom) return;
            scored.emplace_back(known.matcher.ratio(), candidate);
        };
        for (const std::string& candidate : seen) score(candidate);
        if (extra)
            for (const std::string& candidate : *extra)
                if (!seen.contains(candidate)) score(candidate);
        // Without every candidate scored, the best of the others may not be the best.
        if (spent || scored.empty()) return std::nullopt;
        std::sort(scored.begin(), scored.end(), [](const auto& l, const auto& r) {
            if (l.first != r.first) return l.first > r.first;
            return pyLess(r.second, l.second);
        });
        const double top = scored[0].first;
        if (top < 0.9) return std::nullopt;
        if (scored.size() > 1 && !(top - scored[1].first > 0.02)) return std::nullopt;
        return scored[0].second;
    }

private:
    struct Known {
        std::int64_t length;
        SequenceMatcher matcher;
    };
    Known& knownFor(const std::string& candidate) {
        auto it = known_.find(candidate);
        if (it == known_.end())
            it = known_.emplace(candidate, Known{pyCount(candidate), SequenceMatcher(candidate)})
                     .first;
        return it->second;
    }
    std::unordered_map<std::string, Known> known_;
    std::size_t comparisons_ = 0;
};

// The names to replace as a trie over their bytes; a node's `first` is the earliest replacement
// whose name ends there (-1 for none).
class NameTrie {
public:
    explicit NameTrie(const std::vector<std::pair<std::string, std::string>>& replacements) {
        first_.push_back(-1);
        for (std::size_t index = 0; index < replacements.size(); ++index) {
            int node = 0;
            for (const char c : replacements[index].first) {
                const auto key = edgeKey(node, c);
                auto edge = edges_.find(key);
                if (edge == edges_.end()) {
                    edge = edges_.emplace(key, static_cast<int>(first_.size())).first;
                    first_.push_back(-1);
                }
                node = edge->second;
            }
            int& first = first_[static_cast<std::size_t>(node)];
            if (first < 0) first = static_cast<int>(index);
        }
    }

    // The earliest replacement whose name starts the run and ends where a name may end: before
    // a "." of the run, or at its end when `endMayClose`. Its index and the name's length.
    std::optional<std::pair<std::size_t, std::size_t>> earliestAt(std::string_view run,
                                                                  bool endMayClose) const {
        std::optional<std::pair<std::size_t, std::size_t>> best;
        int node = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const auto edge = edges_.find(edgeKey(node, run[i]));
            if (edge == edges_.end()) break;
            node = edge->second;
            const int first = first_[static_cast<std::size_t>(node)];
            const bool mayEnd = i + 1 < run.size() ? run[i + 1] == '.' : endMayClose;
            if (first >= 0 && mayEnd && (!best || static_cast<std::size_t>(first) < best->first))
                best = std::pair{static_cast<std::size_t>(first), i + 1};
        }
        return best;
    }

private:
    static std::uint64_t edgeKey(int node, char c) {
        return (static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(c);
    }
    std::unordered_map<std::uint64_t, int> edges_;
    std::vector<int> first_;
};

// A run of name characters where a name may start; group 1 holds the character after it when
// that character keeps a name from ending there (a word character).
const Rx& nameRun() {
    static const Rx rx(R"rx((?<![\w.-])[a-z][a-z0-9.-]*(?:(?![\w-])|(.)))rx");
    return rx;
}

// Every replacement applied in one pass over the text. A name stands where `(?<![\w.-])name
// (?![\w-])` matches, and two such places never overlap unless they start together; there the
// earliest replacement wins, as when the replacements were applied one after another.
std::string applied(const std::string& text,
                    const std::vector<std::pair<std::string, std::string>>& replacements) {
    if (replacements.empty()) return text;
    const NameTrie trie(replacements);
    return nameRun().sub(text, [&](const RxMatch& m) {
        std::string whole = m.text();
        const std::optional<std::string> after = m.group(1);
        const std::string_view run =
            std::string_view(whole).substr(0, whole.size() - (after ? after->size() : 0));
        const auto hit = trie.earliestAt(run, !after.has_value());
        if (!hit) return whole;
        return replacements[hit->first].second + whole.substr(hit->second);
    });
}

}  // namespace

const Rx& AnswerFixes::dotted() {
    static const Rx rx(R"rx((?<![\w.-])[a-z][a-z0-9-]*(?:\.[a-z0-9-]+)+(?![\w-]))rx");
    return rx;
}

std::string AnswerFixes::fixFences(std::string_view answer) {
    // Only a closed block's label is set, and only where its info string is one word or none (a
    // blank inside it leaves the block as written); body and closing fence stay as they are.
    std::string fixed;
    std::size_t position = 0;
    for (const FencedBlock& block : fencedBlocks(answer)) {
        const std::string lang = block.language();
        if (!block.closed || lang.size() != block.info.size()) continue;
        const std::string_view opening = answer.substr(block.begin, block.bodyBegin - block.begin);
        const std::size_t run = opening.find_first_not_of(opening[block.indent], block.indent);
        const std::string body(answer.substr(block.bodyBegin, block.bodyEnd - block.bodyBegin));
        fixed += answer.substr(position, block.begin - position);
        fixed += opening.substr(0, run);
        fixed += fenceLabel(lang, body) + (opening.ends_with("\r\n") ? "\r\n" : "\n");
        position = block.bodyBegin;
    }
    fixed += answer.substr(position);
    return sys::isValidUtf8(fixed) ? fixed : sys::lossyUtf8(fixed);
}

IdentifierFixes AnswerFixes::fixIdentifiers(std::string_view text, std::string_view context,
                                            const DottedNames& names) {
    const std::vector<std::string> found = distinctSorted(dotted().findAll(text));
    const std::vector<std::string> seenList = dotted().findAll(context);
    const std::set<std::string> seen(seenList.begin(), seenList.end());

    IdentifierFixes result{sys::lossyUtf8(text), {}};
    Candidates candidates;
    for (const std::string& name : found) {
        if (seen.contains(name)) continue;
        const auto entry = names.find(name.substr(name.rfind('.') + 1));
        const std::set<std::string>* extra = entry != names.end() ? &entry->second : nullptr;
        if (extra && extra->contains(name)) continue;
        if (auto replacement = candidates.best(name, seen, extra)) {
            result.replacements.emplace_back(name, std::move(*replacement));
        }
    }
    result.text = applied(result.text, result.replacements);
    return result;
}

}  // namespace kovari

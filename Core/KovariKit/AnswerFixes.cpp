#include "KovariKit/AnswerFixes.hpp"

#include <algorithm>
#include <cstdlib>

#include "KovariKit/SequenceMatcher.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// Group 1: the label (a blank inside it does not open a block); group 2: the body.
const Rx& fence() {
    static const Rx rx(R"rx(```[ \t]*([\w+.-]*)[ \t]*\n(.*?)```)rx", Rx::dotAll);
    return rx;
}
const Rx& yamlBody() {
    static const Rx rx(R"rx(^\s*(apiVersion|kind):)rx", Rx::multiline);
    return rx;
}
const Rx& hclBody() {
    static const Rx rx(R"rx(^\s*(resource|module|data|variable|terraform|provider)\s+("|\{))rx",
                       Rx::multiline);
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

// The first rule whose body test holds and whose label is not already the target decides.
std::string fenceLabel(const std::string& lang, const std::string& body) {
    if (yamlBody().search(body) && lang != "yaml") return "yaml";
    const bool hcl = hclBody().search(body);
    if (hcl && lang != "hcl" && lang != "terraform") return "hcl";
    if (dockerStart().match(body) && dockerFrom().search(body) && lang != "dockerfile") {
        return "dockerfile";
    }
    // Terraform code that opens with `terraform {` is not a command line.
    if (!hcl && shellStart().match(body) && lang != "bash" && lang != "sh" && lang != "shell")
        return "bash";
    return lang;
}

std::vector<std::string> distinctSorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return pyLess(a, b); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The best replacement for `name` among the known names, or none.
std::optional<std::string> bestCandidate(const std::string& name,
                                         const std::set<std::string>& known) {
    const std::int64_t length = pyCount(name);
    std::vector<std::pair<double, std::string>> scored;
    for (const std::string& candidate : known) {
        if (std::llabs(pyCount(candidate) - length) > 4) continue;
        scored.emplace_back(SequenceMatcher(name, candidate).ratio(), candidate);
    }
    if (scored.empty()) return std::nullopt;
    std::sort(scored.begin(), scored.end(), [](const auto& l, const auto& r) {
        if (l.first != r.first) return l.first > r.first;
        return pyLess(r.second, l.second);
    });
    const double best = scored[0].first;
    if (best < 0.9) return std::nullopt;
    if (scored.size() > 1 && !(best - scored[1].first > 0.02)) return std::nullopt;
    return scored[0].second;
}

}  // namespace

const Rx& AnswerFixes::dotted() {
    static const Rx rx(R"rx((?<![\w.-])[a-z][a-z0-9-]*(?:\.[a-z0-9-]+)+(?![\w-]))rx");
    return rx;
}

std::string AnswerFixes::fixFences(std::string_view answer) {
    return fence().sub(answer, [](const RxMatch& m) {
        const std::string lang = lowercased(m.group(1).value_or(""));
        const std::string body = m.group(2).value_or("");
        return "```" + fenceLabel(lang, body) + "\n" + body + "```";
    });
}

IdentifierFixes AnswerFixes::fixIdentifiers(std::string_view text, std::string_view context,
                                            const DottedNames& names) {
    const std::vector<std::string> found = distinctSorted(dotted().findAll(text));
    const std::vector<std::string> seenList = dotted().findAll(context);
    const std::set<std::string> seen(seenList.begin(), seenList.end());

    IdentifierFixes result{sanitizeUtf8(text), {}};
    for (const std::string& name : found) {
        const std::string key = name.substr(name.rfind('.') + 1);
        std::set<std::string> known = seen;
        if (const auto entry = names.find(key); entry != names.end()) {
            known.insert(entry->second.begin(), entry->second.end());
        }
        if (known.contains(name)) continue;
        if (auto replacement = bestCandidate(name, known)) {
            result.replacements.emplace_back(name, std::move(*replacement));
        }
    }
    for (const auto& [from, to] : result.replacements) {
        const Rx occurrence("(?<![\\w.-])" + Rx::escape(from) + "(?![\\w-])");
        result.text = occurrence.sub(result.text, to);
    }
    return result;
}

}  // namespace kovari

// Entity linking of InfraReferences: proposed names mapped to the exact names the knowledge base
// knows.
#include <algorithm>

#include "KovariKit/OrderedJSON.hpp"
#include "KovariKit/SequenceMatcher.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

namespace {

// Compiled once, on the first call, and shared by normalised and linkCicd.
const Rx& whiteRuns() {
    static const Rx pattern(R"(\s+)");
    return pattern;
}

// Trimmed of white space and line ends, inner runs of white space made one space.
std::string normalised(const std::string& text) {
    return whiteRuns().sub(stripWhiteSpace(text), " ");
}

// Gives "" when no word is left from `first` on; the check also keeps begin() + first from running
// past end().
std::string joinedFrom(const std::vector<std::string>& words, std::size_t first) {
    if (words.size() <= first) return "";
    return joined(
        std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(first), words.end()),
        " ");
}

// Anything that is not a gh command counts as docker, so callers may pass only commands of those
// two tools.
std::string kindOf(const std::string& command) {
    return command.starts_with("gh ") ? "gh_command" : "docker_command";
}

}  // namespace

// Tries the exact command first, then close operation names within the same service. "ec2
// describe-instance" becomes "aws ec2 describe-instance"; if that is not a known command,
// "describe-instance" is compared with the operations of the commands whose second word is "ec2".
std::vector<std::string> InfraReferences::linkAws(const std::string& raw) const {
    std::string name = normalised(raw);
    // Runs after normalised, so "aws" followed by several spaces is not prefixed a second time. A
    // bare "aws" turns into "aws aws" and is stopped by the three-word check below.
    if (!name.starts_with("aws ")) name = "aws " + name;
    name = stripWhiteSpace(optionSplit().beforeFirstMatch(name));
    const auto table = names();
    if (table->awsCommandSet.count(name) != 0) return {name};
    const auto parts = pyWords(name);
    if (parts.size() < 3) return {};
    std::vector<std::string> opOrder;
    std::map<std::string, std::string> ops;
    for (const auto& command : table->awsCommands) {
        const auto words = pyWords(command);
        // The service must match exactly; a misspelt one leaves opOrder empty.
        if (words.size() < 2 || words[1] != parts[1]) continue;
        const std::string op = joinedFrom(words, 2);
        // opOrder keeps table order without repeats, while ops keeps the last command seen for an
        // operation.
        if (ops.count(op) == 0) opOrder.push_back(op);
        ops[op] = command;
    }
    std::vector<std::string> linked;
    // Only the part after the service is compared, since the shared "aws ec2" would make every
    // candidate look more alike. The matches are operations, so ops turns them back into full
    // commands.
    for (const auto& op : closeMatches(joinedFrom(parts, 2), opOrder, 3, 0.5)) {
        linked.push_back(ops[op]);
    }
    return linked;
}

// Results follow the order of the alias table, not of the question. The text is lower-cased, so an
// alias is found only if it is stored in lower case.
std::vector<std::string> InfraReferences::detectServices(const std::string& q) const {
    static const Rx space(R"(\s+)");
    const std::string low = lowercased(q);
    const std::string flat = space.sub(low, "");
    std::vector<std::string> found;
    for (const auto& [alias, service] : *services()) {
        const auto length = pyCount(alias);
        bool mentioned = false;
        if (length < 3) continue;
        if (length > 4) {
            // Searching the text without white space lets "cloud watch" match "cloudwatch".
            // Shorter aliases would turn up by chance across joined words, so they take the other
            // branch.
            mentioned = flat.find(alias) != std::string::npos;
        } else {
            // Unlike \b, these lookarounds let an underscore or a Hangul particle touch the alias:
            // "ecs_task" and "ecs를" mention "ecs", "ecs2" does not.
            mentioned = Rx("(?<![a-z0-9])" + Rx::escape(alias) + "(?![a-z0-9])").search(low);
        }
        // Several aliases may name one service, which is listed once.
        if (mentioned && std::find(found.begin(), found.end(), service) == found.end()) {
            found.push_back(service);
        }
    }
    return found;
}

// Looks up the last word after the last slash: "apps/v1 Deployment" gives the piece "v1
// Deployment" and the key "deployment".
std::vector<std::string> InfraReferences::linkK8s(const std::string& kind) const {
    const auto pieces = splitOn(kind, "/");
    const auto words = pyWords(pieces.back());
    if (words.empty()) return {};
    const auto table = names();
    const auto found = table->k8sKind.find(lowercased(words.back()));
    if (found == table->k8sKind.end()) return {};
    // A std::set of UTF-8 text is already in code-point (pyLess) order.
    return {found->second.begin(), found->second.end()};
}

// Tries an action reference, then a gh or docker command, then a Dockerfile instruction, and
// returns pairs of kind and name. A name that passes the gh or docker test never reaches the
// instruction check, even when nothing is linked.
std::vector<std::pair<std::string, std::string>> InfraReferences::linkCicd(
    const std::string& raw) const {
    static const Rx spaceBeforeHyphen(" (?=-)");
    std::string name = stripWhiteSpace(raw);
    // Removes the backticks around a quoted name; a name of backticks alone becomes empty.
    const auto first = name.find_first_not_of('`');
    name = first == std::string::npos ? ""
                                      : name.substr(first, name.find_last_not_of('`') - first + 1);
    name = whiteRuns().sub(name, " ");
    const auto table = cicdNames();
    if (const auto match = actionRef().at(name)) {
        const auto found = table->ghAction.find(lowercased(match->group(1).value_or("")));
        // An action missing from the table is not final: the name goes on to the checks below.
        if (found != table->ghAction.end()) return {{"gha_action", found->second}};
    }
    if (ghOrDocker().at(name)) {
        // Cuts the options off at the first hyphen after a space: "docker run -it nginx" becomes
        // "docker run". Hyphens inside a word stay.
        const auto words = pyWords(spaceBeforeHyphen.beforeFirstMatch(name));
        if (words.size() >= 2) {
            // Longest prefix first, so "gh pr create foo" finds "gh pr create" before "gh pr". It
            // stops at two words, as a bare tool name links to nothing exactly.
            for (std::size_t count = words.size(); count >= 2; --count) {
                const std::string prefix =
                    joined(std::vector<std::string>(
                               words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count)),
                           " ");
                if (table->cmdSet.count(prefix) != 0) return {{kindOf(prefix), prefix}};
            }
        }
        const std::string firstWord = words.empty() ? "" : words.front();
        std::vector<std::string> candidates;
        for (const auto& command : table->cmd) {
            const auto commandWords = pyWords(command);
            // Keeps a gh name from being linked to a docker command and the reverse.
            if (!commandWords.empty() && commandWords.front() == firstWord) {
                candidates.push_back(command);
            }
        }
        std::vector<std::pair<std::string, std::string>> linked;
        for (const auto& command : closeMatches(joined(words, " "), candidates, 2, 0.7)) {
            linked.emplace_back(kindOf(command), command);
        }
        return linked;
    }
    const std::string upper = uppercased(name);
    if (table->dockerfileInstruction.count(upper) != 0) return {{"dockerfile_ref", upper}};
    return {};
}

// Follows same_as relations in both directions from the resource to its commands, and turns their
// enums into lines such as "storage_type: gp2|gp3" for the arguments that schemaText mentions.
std::vector<std::string> InfraReferences::allowedValues(const std::string& resource,
                                                        const std::string& schemaText) const {
    const auto related = kb_->strings(
        "select dst from relations where rel='same_as' and src=? union select src from relations "
        "where rel='same_as' and dst=?",
        {resource, resource});
    std::vector<std::string> lines;
    for (const auto& command : related) {
        const auto words = pyWords(command);
        // The last word is the operation; only those that create or put something are used.
        if (words.empty() ||
            !(words.back().starts_with("create-") || words.back().starts_with("put-"))) {
            continue;
        }
        const auto data = kb_->strings(
            "select data from entities where type='aws_command' and name=? limit 1", {command});
        if (data.empty()) continue;
        const auto parsed = OrderedJSON::parse(data.front());
        if (!parsed) continue;
        const auto* enums = parsed->find("enums");
        if (enums == nullptr) continue;
        for (const auto& [option, values] : enums->pairs()) {
            const std::string arg = replacedAll(option, "-", "_");
            // The option "storage-type" is looked for as "storage_type (". The \b keeps "type"
            // from matching inside "storage_type", because an underscore is a word character.
            if (!Rx("\\b" + Rx::escape(arg) + " \\(").search(schemaText)) continue;
            // The first command to list an argument wins. The colon keeps "type" apart from a line
            // for "type_name".
            const bool listed =
                std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(arg + ":"); });
            if (listed) continue;
            std::vector<std::string> items;
            for (const auto& value : values.elements()) items.push_back(value.pythonString());
            lines.push_back(arg + ": " + joined(items, "|"));
        }
    }
    return lines;
}

// Keeps the order and the repeats of the input, with one query per entry.
std::vector<std::string> InfraReferences::crdKinds(const std::vector<std::string>& kinds) const {
    std::vector<std::string> result;
    for (const auto& kind : kinds) {
        if (!kb_->strings("select name from entities where type='k8s_kind' and name=? and "
                          "version='crd' limit 1",
                          {kind})
                 .empty()) {
            result.push_back(kind);
        }
    }
    return result;
}

// Gives one entry per kind named in the question, in order of first appearance in crds(). With
// "example.io/v1beta1 Widget" followed by "example.io/v1 Widget", the second replaces the first.
std::vector<std::string> InfraReferences::crdNamed(const std::string& q) const {
    std::vector<std::string> order;
    std::map<std::string, std::string> out;
    for (const auto& gvk : *crds()) {
        const auto words = pyWords(gvk);
        const std::string kind = words.empty() ? gvk : words.back();
        if (!Rx::i("\\b" + Rx::escape(kind) + "\\b").search(q)) continue;
        const bool stable =
            gvk.find("beta") == std::string::npos && gvk.find("alpha") == std::string::npos;
        // A stable version replaces whatever is held, so the last stable one wins; an alpha or
        // beta version only fills an empty place.
        if (stable || out.count(kind) == 0) {
            if (out.count(kind) == 0) order.push_back(kind);
            out[kind] = gvk;
        }
    }
    std::vector<std::string> result;
    for (const auto& kind : order) result.push_back(out[kind]);
    return result;
}

// The name is compared as given, without trimming or lower-casing. An exact name is returned
// alone.
std::vector<std::string> InfraReferences::linkTf(const std::string& name) const {
    const auto table = names();
    if (table->tfSet.count(name) != 0) return {name};
    return closeMatches(name, table->tf, 2, 0.75);
}

}  // namespace kovari

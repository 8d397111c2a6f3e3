// The Kubernetes checks: manifests with kubeconform against local schemas, helm command lines
// against helm's help.
#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/CheckEnvironment.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari {
namespace {

constexpr double kubeconformTimeLimit = 120;

// Tells a resource that could not be judged here from one that is really wrong: both come back as
// bad, and only the message text differs. The pattern is built once, on first use, and shared by
// all calls.
const Rx& missingSchemaRx() {
    static const Rx rx(
        R"re(could not find schema|failed downloading schema|error while downloading)re",
        Rx::caseInsensitive);
    return rx;
}

// Returns a pointer into the object, or null when the key is absent, so callers must keep the
// parsed document alive while they hold it.
const nlohmann::json* field(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The manifest text a resource of the report came from (its file name), or none.
const std::string* sourceOf(const nlohmann::json& resource,
                            const std::map<std::string, std::string>& files) {
    // The tool is given full paths below the work folder while the map is keyed by bare names, so
    // the folder part is dropped before the lookup.
    const std::string name =
        std::filesystem::path(Graders::pyStr(field(resource, "filename"))).filename().string();
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
}

// Which manifests hold the problems, and which only resources without a schema here, when every
// problem names its file (false, and nothing set, when one does not); a manifest of the latter is
// not judged while the others are.
bool attribute(ToolOutcome& outcome, const std::vector<const nlohmann::json*>& bad,
               const std::map<std::string, std::string>& files) {
    // Keys are the addresses of the texts in `files`, which groups the resources of one manifest
    // and keeps two blocks with equal text apart.
    std::map<const std::string*, std::vector<std::string>> missingKinds;
    std::vector<const std::string*> failing;
    for (const nlohmann::json* r : bad) {
        const std::string* source = sourceOf(*r, files);
        // Leaves before the outcome is touched; the outcome is filled only after each bad resource
        // has found its file.
        if (!source) return false;
        if (missingSchemaRx().search(Graders::pyStr(field(*r, "msg")))) {
            std::vector<std::string>& kinds = missingKinds[source];
            std::string kind = Graders::pyStr(field(*r, "kind"));
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
        } else if (std::find(failing.begin(), failing.end(), source) == failing.end()) {
            failing.push_back(source);
        }
    }
    for (const std::string* source : failing) outcome.failing.push_back(*source);
    // A manifest with both a real problem and a missing schema counts as failing only, so it never
    // appears in both lists.
    for (const auto& [source, kinds] : missingKinds)
        if (std::find(failing.begin(), failing.end(), source) == failing.end())
            outcome.unjudged.push_back(
                {*source, joined(kinds, ", "), joined(kinds, ", ") + " 스키마가 이 PC에 없어요"});
    return true;
}

// Turns one run into an outcome. A crash means unavailable, and output that is not a JSON object
// means failure with the tail of that output. If missing schemas are the only trouble, the result
// is unavailable, or a pass with unjudged manifests. Otherwise exit code, summary and resource
// list decide together.
ToolOutcome kubeconformOutcome(const ToolRunner::Result& run,
                               const std::map<std::string, std::string>& files) {
    if (run.crash) return {false, "", run.crash};
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
    // tests.
    nlohmann::json doc = nlohmann::json::parse(run.output, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return {false, pySuffix(run.output, 1500), std::nullopt};
    const nlohmann::json* summary = field(doc, "summary");
    const nlohmann::json* resources = field(doc, "resources");
    // A single entry that is not an object sets the whole list aside; `bad` then stays empty and
    // the verdict rests on the exit code and the summary.
    bool resourceList = resources && resources->is_array() &&
                        std::all_of(resources->begin(), resources->end(),
                                    [](const nlohmann::json& r) { return r.is_object(); });
    std::vector<const nlohmann::json*> bad;
    if (resourceList)
        for (const nlohmann::json& r : *resources) {
            // A status that is absent or unknown counts as bad too. `bad` points into `doc`, which
            // lives until the function returns.
            std::string status = Graders::pyStr(field(r, "status"));
            if (status != "statusValid" && status != "statusEmpty") bad.push_back(&r);
        }
    std::vector<std::string> problems;
    for (const nlohmann::json* r : bad)
        problems.push_back(Graders::pyStr(field(*r, "kind")) + "/" +
                           Graders::pyStr(field(*r, "name")) + ": " +
                           Graders::pyStr(field(*r, "msg")));
    const nlohmann::json* valid =
        summary && summary->is_object() ? field(*summary, "valid") : nullptr;
    // At least one resource must have been validated: a run that exits with 0 but counts no valid
    // resource does not pass.
    bool positiveWhole = valid && valid->is_number_integer() && valid->get<std::int64_t>() > 0;
    ToolOutcome outcome;
    outcome.ok = run.code == 0 && positiveWhole && bad.empty();
    outcome.message = py(joined(problems, "; "), 1500);
    // A failure without listed problems still needs something to show, so the end of the raw
    // output stands in.
    if (outcome.message.empty() && !outcome.ok) outcome.message = pySuffix(run.output, 800);

    std::vector<std::string> kinds;
    // Counts resources, whereas `kinds` holds each kind once: two resources of kind A and one of
    // kind B give 3 here and two names in the message.
    std::size_t missing = 0;
    for (const nlohmann::json* r : bad) {
        if (!missingSchemaRx().search(Graders::pyStr(field(*r, "msg")))) continue;
        ++missing;
        std::string kind = Graders::pyStr(field(*r, "kind"));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    // Holds only when every bad resource lacks a schema. One real fault among them leads to the
    // failure branch below instead.
    if (missing > 0 && missing == bad.size()) {
        outcome.unavailable = joined(kinds, ", ") + " 스키마가 이 PC에 없어요";
        // Resources of other files were valid: those files pass, the rest are not judged.
        if (positiveWhole && files.size() > 1 && attribute(outcome, bad, files)) {
            // Turns the unavailable outcome into a pass for the files that were judged; the
            // entries `attribute` put in `unjudged` stay and carry the reason for the others.
            outcome.ok = true;
            outcome.unavailable.reset();
            outcome.message.clear();
        }
        return outcome;
    }
    // kubeconform's own count: the resources that are not valid.
    if (!outcome.ok) {
        // Resources without a schema are not errors of the code: three bad ones, one of them
        // without a schema, give 2.
        outcome.errors = static_cast<std::int64_t>(bad.size() - missing);
        if (files.size() > 1) attribute(outcome, bad, files);
    }
    return outcome;
}

}  // namespace

// Settles the outcome at once when there is no manifest or no tool; otherwise writes the manifests
// and returns a plan whose run is judged by `kubeconformOutcome`.
Graders::Plan<ToolOutcome> Graders::prepareKubeconform() {
    if (pyStrip(joined(manifests(), "\n")).empty())
        return given(ToolOutcome{false, "no YAML code block", std::nullopt});
    if (!setup_.kubeconform)
        return given(ToolOutcome{false, "", CheckTable::missing("kubeconform")});
    const std::filesystem::path folder = dir("k8s");
    // One file per block: joined, the last document of one block and the first of the next
    // would be read as one, its keys repeated.
    std::map<std::string, std::string> files;  // file name -> manifest
    for (const std::string& manifest : manifests()) {
        // Numbering starts at 1 and makes each name unique, which `sourceOf` relies on to get from
        // a reported file back to its manifest.
        std::string name = "manifest-" + std::to_string(files.size() + 1) + ".yaml";
        write(manifest, folder / name);
        files.emplace(std::move(name), manifest);
    }
    std::error_code error;
    std::filesystem::create_directories(setup_.kubeconformCache, error);
    std::vector<std::string> argv = {*setup_.kubeconform, "-strict", "-summary",
                                     "-output",           "json",    "-kubernetes-version",
                                     setup_.k8sVersion,   "-cache",  setup_.kubeconformCache,
                                     "-schema-location",  "default"};
    // Adds a second place to look for schemas besides the default one. The braces are placeholders
    // that kubeconform fills in for each resource.
    if (setup_.crdSchemas) {
        argv.push_back("-schema-location");
        argv.push_back(*setup_.crdSchemas +
                       "/{{.Group}}/{{.ResourceKind}}_{{.ResourceAPIVersion}}.json");
    }
    for (const auto& [file, manifest] : files) argv.push_back((folder / file).string());
    // A schema missing from the cache must come out as unavailable, not be fetched.
    auto env = CheckEnvironment::processEnvironment();
    CheckEnvironment::closeNetwork(env);
    // The plan owns its arguments, environment and manifest texts, because it runs after the
    // locals of this method are gone.
    return single([argv = std::move(argv), folder, env = std::move(env), files = std::move(files)] {
        return kubeconformOutcome(ToolRunner::run(argv, folder, env, kubeconformTimeLimit), files);
    });
}

// Pairs each distinct helm line with its help outcome. The pairing is by index, so `prepareHelp`
// must give one outcome per line in the same order.
Graders::Plan<std::vector<HelmChecked>> Graders::prepareHelm() {
    std::vector<Shell::Words> lines;
    std::set<Shell::Words> seen;
    // The set takes its copy of the words before they are moved into `lines`; a repeated line is
    // dropped at its second occurrence.
    for (Shell::Words& words : capped(answer_.commands(), {"helm"}))
        if (CheckTable::isLineOf(words, "helm") && seen.insert(words).second)
            lines.push_back(std::move(words));
    return prepareHelp(lines).then([lines](std::vector<ToolOutcome> outcomes) {
        std::vector<HelmChecked> result;
        for (std::size_t i = 0; i < lines.size(); ++i)
            result.push_back({lines[i], std::move(outcomes[i])});
        return result;
    });
}

}  // namespace kovari

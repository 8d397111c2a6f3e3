// CodeAnswer's CI/CD artefacts: blocks with paths, workflows, Compose files, Dockerfiles, run
// steps as scripts and the command lines of the answer.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_map>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CodeAnswer.hpp"
#include "KovariVerify/CodeAnswerPatterns.hpp"
#include "KovariVerify/MiniYAML.hpp"

namespace kovari {
namespace {

const Rx& jobsKeyRx() {
    static const Rx rx(R"re(^jobs\s*:)re", Rx::multiline);
    return rx;
}
const Rx& localUsesRx() {
    static const Rx rx(R"re(uses:\s*['"]?\./\.github/workflows/([\w.-]+\.ya?ml))re");
    return rx;
}
const Rx& servicesKeyRx() {
    static const Rx rx(R"re(^services\s*:)re", Rx::multiline);
    return rx;
}
const Rx& cicdSniffRx() {
    static const Rx rx(R"re(^\s*(\$ )?(gh|docker|aws)\s)re", Rx::multiline);
    return rx;
}
const Rx& cicdLineRx() {
    static const Rx rx(R"re(^\s*(\$ )?(gh|docker|aws)\s)re");
    return rx;
}
const Rx& envExprRx() {
    static const Rx rx(R"re(\$\{\{\s*env\.(\w+)\s*\}\})re");
    return rx;
}
const Rx& anyExprRx() {
    static const Rx rx(R"re(\$\{\{.*?\}\})re", Rx::dotAll);
    return rx;
}

// Go template syntax as Helm charts write it: trimming markers, or an action on a value, a
// variable's field or a template function. Alerting rules' own "{{ $labels.x }}" is not one.
const Rx& templateRx() {
    static const Rx rx(
        R"re(\{\{-|-\}\}|\{\{\s*(?:\.|\$\.|/\*|(?:include|template|if|else|end|range|with|define|block|toYaml|toJson|tpl|required|default|quote|printf|lookup|nindent|indent)\b))re");
    return rx;
}
const Rx& documentRx() {
    static const Rx rx(R"re(^---[ \t]*(?:#[^\n]*)?$)re", Rx::multiline);
    return rx;
}
// A top-level key of a Kubernetes object (one pass finds all three).
const Rx& topObjectKeyRx() {
    static const Rx rx(R"re(^(apiVersion|kind|metadata)[ \t]*:)re", Rx::multiline);
    return rx;
}

// A line that gives kubectl its manifest on standard input.
const Rx& applyHeredocRx() {
    static const Rx rx(
        R"re(\bkubectl\b.*\b(?:apply|create|replace)\b.*(?:-f|--filename)[ =]?-(?:\s|$))re");
    return rx;
}
const Rx& heredocRx() {
    static const Rx rx(R"re(<<-?\s*['"]?(\w+)['"]?)re");
    return rx;
}

// The YAML documents of a text, cut at its "---" lines.
std::vector<std::string_view> documents(std::string_view yaml) {
    std::vector<std::string_view> result;
    std::size_t begin = 0;
    for (const RxMatch& marker : documentRx().matches(yaml)) {
        result.push_back(yaml.substr(begin, marker.range().begin - begin));
        begin = marker.range().end;
    }
    result.push_back(yaml.substr(begin));
    return result;
}

// The parsed body when it is a map, else the empty map.
YAMLValue mapOrEmpty(const std::string& text) {
    auto doc = MiniYAML::load(text);
    if (doc && doc->pairs()) return *doc;
    return YAMLValue::map({});
}

// Whether the answer names the block as a YAML file that is not a Compose file (.gitlab-ci.yml,
// .travis.yml, values.yaml): Compose files are named for it (compose.yaml, docker-compose.yml,
// compose.prod.yaml, docker-stack.yml).
bool namedOtherThanCompose(const CodeAnswer::Block& block) {
    if (!block.path.ends_with(".yml") && !block.path.ends_with(".yaml")) return false;
    std::string name = std::filesystem::path(block.path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("compose") == std::string::npos && name.find("stack") == std::string::npos;
}

// Whether `services` is a mapping of services, each a mapping (or not written yet: null), as
// Compose reads it; GitLab CI's and Travis's `services` are lists of images or names.
bool servicesAreMappings(const YAMLValue& doc) {
    const YAMLValue* services = doc["services"];
    if (!services || !services->pairs()) return false;
    return std::all_of(services->pairs()->begin(), services->pairs()->end(),
                       [](const YAMLValue::Pair& service) {
                           return service.second.pairs() || service.second.isNull();
                       });
}

using Env = std::vector<std::pair<std::string, std::string>>;

bool exported(const std::string& value) {
    return value.find('\n') == std::string::npos && value.find('\'') == std::string::npos;
}

// Whether the export line of the pair reads as nothing but the assignment of its value: a shell
// name, and a value that cannot end the line early, continue it, open a heredoc or look like a
// read or a for loop to the variable scan.
bool plainExport(const std::string& name, const std::string& value) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    if (value.size() > Shell::maxValueBytes) return false;  // the scan counts it as computed
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    for (std::string_view breaking : {"\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xc2\x85",
                                      "\xe2\x80\xa8", "\xe2\x80\xa9", "\\", "<<", "read", "for"})
        if (value.find(breaking) != std::string::npos) return false;
    return true;
}

// An exported pair whose export line a shell reads as more than its assignment.
bool unplain(const std::string& name, const std::string& value) {
    return exported(value) && !plainExport(name, value);
}

// One level of a step's environment (the workflow's, a job's, a step's own): its scalar pairs
// whose values hold no "${{", typed ones as written ("true", "0x1F"), each name once, in the
// place of its first entry with the value of its last.
class EnvLayer {
public:
    EnvLayer() = default;
    explicit EnvLayer(const YAMLValue* value) {
        if (!value || !value->pairs()) return;
        for (const auto& [name, item] : *value->pairs()) {
            bool scalar =
                item.kind() == YAMLValue::Kind::string || item.kind() == YAMLValue::Kind::other;
            if (!scalar || item.source().find("${{") != std::string::npos) continue;
            auto [it, inserted] = index_.emplace(name, pairs_.size());
            if (inserted)
                pairs_.emplace_back(name, item.source());
            else
                pairs_[it->second].second = item.source();
        }
        for (const auto& [name, value] : pairs_) {
            bytes_ += name.size() + value.size() + 4;
            if (unplain(name, value)) ++unplainCount_;
        }
    }

    const Env& pairs() const { return pairs_; }
    bool empty() const { return pairs_.empty(); }
    const std::string* find(const std::string& name) const {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : &pairs_[it->second].second;
    }
    // Names whose export line reads as more than an assignment.
    std::size_t unplainCount() const { return unplainCount_; }
    // At least the bytes of its export lines.
    std::size_t bytes() const { return bytes_; }

private:
    Env pairs_;
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t unplainCount_ = 0;
    std::size_t bytes_ = 0;
};

// The environment a step sees: the layers from the workflow's up, the later ones winning. Looking
// a name up costs the same however large the workflow's environment is.
struct StepEnv {
    std::vector<const EnvLayer*> layers;  // lowest first

    const std::string* find(const std::string& name) const {
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (const std::string* value = (*it)->find(name)) return value;
        return nullptr;
    }
    // The layers merged: a name keeps the place of its first entry and takes the last value.
    Env merged() const {
        Env result;
        std::unordered_map<std::string, std::size_t> position;
        for (const EnvLayer* layer : layers)
            for (const auto& [name, value] : layer->pairs()) {
                auto [it, inserted] = position.emplace(name, result.size());
                if (inserted)
                    result.emplace_back(name, value);
                else
                    result[it->second].second = value;
            }
        return result;
    }
    std::size_t bytes() const {
        std::size_t total = 0;
        for (const EnvLayer* layer : layers) total += layer->bytes();
        return total;
    }
    // Names whose value, as the step sees it, is exported and not plain (counted when the view is
    // built).
    std::size_t unplainNames = 0;

    // This view with `top` laid over it, counting from this view's count in the size of `top`.
    StepEnv with(const EnvLayer& top) const {
        if (top.empty()) return *this;
        StepEnv result{layers, unplainNames};
        for (const auto& [name, value] : top.pairs()) {
            const std::string* old = find(name);
            if (old && unplain(name, *old)) --result.unplainNames;
            if (unplain(name, value)) ++result.unplainNames;
        }
        result.layers.push_back(&top);
        return result;
    }
};

// The run text with its expressions replaced: env references by their values, the rest by the
// placeholder.
std::string runText(const std::string& run, const StepEnv& env) {
    std::string text = envExprRx().sub(run, [&](const RxMatch& m) {
        const std::string* value = env.find(m.group(1).value_or(""));
        return value ? *value : std::string(Shell::placeholder);
    });
    return anyExprRx().sub(text, std::string(Shell::placeholder));
}

std::string exportsOf(const Env& env) {
    std::string exports;
    for (const auto& [name, value] : env)
        if (exported(value)) exports += name + "=" + Shell::quote(value) + "\n";
    return exports;
}

// Visits the run steps of a workflow with the environment each sees, and the number of its job
// (from 1) when the step has no env of its own, so that steps of one job can share work; 0 else.
template <class Visit>
void forEachRunStep(const YAMLValue& doc, Visit visit) {
    const YAMLValue* jobs = doc["jobs"];
    if (!jobs || !jobs->pairs()) return;
    const EnvLayer workflowEnv(doc["env"]);
    const StepEnv workflowView{{&workflowEnv}, workflowEnv.unplainCount()};
    std::size_t jobNumber = 0;
    for (const auto& [jobName, job] : *jobs->pairs()) {
        const YAMLValue* steps = job["steps"];
        if (!job.pairs() || !steps || !steps->items()) continue;
        const EnvLayer jobEnv(job["env"]);
        const StepEnv jobView = workflowView.with(jobEnv);  // once per job
        ++jobNumber;
        for (const YAMLValue& step : *steps->items()) {
            const YAMLValue* run = step["run"];
            if (!run || !run->string()) continue;
            const EnvLayer stepEnv(step["env"]);
            visit(*run->string(), jobView.with(stepEnv), stepEnv.empty() ? jobNumber : 0);
        }
    }
}

// Export lines read again in front of the run text, for steps whose environment a shell reads as
// more than assignments, in one workflow. Past this, such steps see their plain pairs as known
// variables only, so a large environment over many jobs stays linear.
constexpr std::size_t maxExportLineBytes = 256 * 1024;

}  // namespace

bool CodeAnswer::isYaml(const Block& block) {
    return isYamlLang(block.lang) || (block.lang.empty() && unlabelled(block.body) == Holds::yaml);
}

std::vector<CodeAnswer::Block> CodeAnswer::cicdBlocks() const {
    std::vector<Block> result;
    std::size_t position = 0;
    for (detail::Fenced& fenced : detail::closedFences(text_)) {
        std::string_view prose =
            std::string_view(text_).substr(position, fenced.at.begin - position);
        position = fenced.at.end;
        std::string line;
        for (std::string& candidate : pyLines(prose))
            if (!pyStrip(candidate).empty()) line = std::move(candidate);
        Block block = std::move(fenced.block);
        block.path = blockPath(block.body, line);
        result.push_back(std::move(block));
    }
    return result;
}

std::vector<CodeAnswer::Workflow> CodeAnswer::workflows() const {
    std::vector<Workflow> candidates;
    for (Block& block : cicdBlocks())
        if (isYaml(block) && jobsKeyRx().search(block.body))
            candidates.push_back({block.path, block.body, mapOrEmpty(block.body), ""});

    std::vector<std::string> texts;
    for (const Workflow& w : candidates) texts.push_back(w.text);
    std::vector<std::string> referenced = localUsesRx().findAll(joined(texts, "\n"));

    auto isNamed = [](const Workflow& w) {
        return (w.path.ends_with(".yml") || w.path.ends_with(".yaml")) &&
               std::filesystem::path(w.path).filename().string().find("compose") ==
                   std::string::npos;
    };
    std::set<std::string> namedFiles;
    for (const Workflow& w : candidates)
        if (isNamed(w)) namedFiles.insert(std::filesystem::path(w.path).filename().string());
    std::vector<std::string> pending;
    for (const std::string& name : referenced)
        if (!namedFiles.contains(name) &&
            std::find(pending.begin(), pending.end(), name) == pending.end())
            pending.push_back(name);

    std::set<std::string> used;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Workflow& w = candidates[i];
        std::string name;
        const YAMLValue* on = w.doc["on"];
        if (isNamed(w)) {
            name = std::filesystem::path(w.path).filename().string();
        } else if (!pending.empty() && on && on->mentions("workflow_call")) {
            name = pending.front();
            pending.erase(pending.begin());
        } else {
            name = "workflow" + std::to_string(i + 1) + ".yml";
        }
        while (used.contains(name)) name = "x" + name;
        used.insert(name);
        w.file = name;
    }
    return candidates;
}

std::vector<CodeAnswer::ComposeFile> CodeAnswer::composeFiles() const {
    std::vector<ComposeFile> result;
    for (Block& block : cicdBlocks()) {
        if (!isYaml(block) || !servicesKeyRx().search(block.body) || namedOtherThanCompose(block))
            continue;
        YAMLValue doc = mapOrEmpty(block.body);
        if (servicesAreMappings(doc)) result.push_back({block.path, block.body, std::move(doc)});
    }
    return result;
}

std::vector<std::string> CodeAnswer::ComposeFile::needs() const {
    std::vector<std::string> result;
    if (const YAMLValue* services = doc["services"]; services && services->pairs()) {
        for (const auto& [name, service] : *services->pairs()) {
            const YAMLValue* envFile = service["env_file"];
            if (!service.pairs() || !envFile) continue;
            std::vector<YAMLValue> entries =
                envFile->items() ? *envFile->items() : std::vector<YAMLValue>{*envFile};
            for (const YAMLValue& entry : entries) {
                if (const std::string* text = entry.string())
                    result.push_back(*text);
                else if (const YAMLValue* path = entry["path"]; path && path->string())
                    result.push_back(*path->string());
            }
        }
    }
    for (const char* key : {"secrets", "configs"}) {
        const YAMLValue* section = doc[key];
        if (!section || !section->pairs()) continue;
        for (const auto& [name, item] : *section->pairs())
            if (const YAMLValue* file = item["file"]; file && file->string())
                result.push_back(*file->string());
    }
    return result;
}

std::vector<std::string> CodeAnswer::kustomizePatches() const {
    auto fileName = [](const std::string& path) {
        return std::filesystem::path(path).filename().string();
    };
    const std::vector<Block> blocks = cicdBlocks();
    std::set<std::string> patches;
    for (const Block& block : blocks) {
        if (!isYaml(block)) continue;
        const YAMLValue doc = mapOrEmpty(block.body);
        const YAMLValue* kind = doc["kind"];
        const std::string name = fileName(block.path);
        if (!(kind && kind->text() == "Kustomization") && name != "kustomization.yaml" &&
            name != "kustomization.yml")
            continue;
        for (const char* key : {"patches", "patchesStrategicMerge"}) {
            const YAMLValue* entries = doc[key];
            if (!entries || !entries->items()) continue;
            for (const YAMLValue& entry : *entries->items()) {
                if (const std::string* path = entry.string())
                    patches.insert(fileName(*path));
                else if (const YAMLValue* path = entry["path"]; path && path->string())
                    patches.insert(fileName(*path->string()));
            }
        }
    }
    std::vector<std::string> result;
    for (const Block& block : blocks)
        if (isYaml(block) && !block.path.empty() && patches.contains(fileName(block.path)))
            result.push_back(block.body);
    return result;
}

std::vector<std::string> CodeAnswer::manifestBlocks() const {
    std::vector<std::string> others = kustomizePatches();
    for (const Workflow& workflow : workflows()) others.push_back(workflow.text);
    for (const ComposeFile& file : composeFiles()) others.push_back(file.text);
    std::vector<std::string> result;
    for (std::string& body : yamlBlocks())
        if (std::find(others.begin(), others.end(), body) == others.end() && isManifest(body))
            result.push_back(std::move(body));
    for (Embedded& manifest : heredocManifests()) result.push_back(std::move(manifest.text));
    return result;
}

std::vector<CodeAnswer::Embedded> CodeAnswer::heredocManifests() const {
    std::vector<Embedded> result;
    for (const Block& block : blocks_) {
        if (!isShLang(block.lang) && !(block.lang.empty() && looksLikeCommands(block.body)))
            continue;
        if (block.body.find("<<") == std::string::npos) continue;
        std::optional<std::string> terminator;
        std::string text;
        for (const std::string& line : pyLines(block.body)) {
            if (terminator) {
                if (pyStrip(line) != *terminator) {
                    text += line + "\n";
                    continue;
                }
                if (isManifest(text)) result.push_back({text, block.key()});
                terminator.reset();
                continue;
            }
            if (auto start =
                    applyHeredocRx().search(line) ? heredocRx().find(line) : std::nullopt) {
                terminator = start->group(1).value_or("");
                text.clear();
            }
        }
    }
    return result;
}

bool CodeAnswer::isManifest(std::string_view yaml) {
    if (templateRx().search(yaml)) return false;
    // Documents are cut at "---" lines; one with two of a top-level apiVersion, kind and metadata
    // (a manifest that forgot one of them fails its check) makes the text a manifest.
    for (const std::string_view document : documents(yaml)) {
        const auto found = topObjectKeyRx().findAll(document);
        if (std::set<std::string>(found.begin(), found.end()).size() >= 2) return true;
    }
    return false;
}

std::optional<CodeAnswer::NotChecked> CodeAnswer::uncheckedYaml(const Block& block) const {
    if (!isYaml(block)) return std::nullopt;
    const std::vector<std::string> patches = kustomizePatches();
    if (std::find(patches.begin(), patches.end(), block.body) != patches.end())
        return NotChecked{"kustomize 패치는 리소스의 일부라서 따로 검사하지 않아요",
                          "kustomize 패치"};
    if (isManifest(block.body)) return std::nullopt;
    for (const Workflow& workflow : workflows())
        if (workflow.text == block.body) return std::nullopt;
    for (const ComposeFile& file : composeFiles())
        if (file.text == block.body) return std::nullopt;
    if (templateRx().search(block.body))
        return NotChecked{"Helm 템플릿은 검사하지 않아요", "Helm 템플릿"};
    return NotChecked{"매니페스트·워크플로·Compose 파일이 아닌 YAML은 검사하지 않아요", "YAML"};
}

std::vector<std::string> CodeAnswer::dockerfiles() const {
    std::vector<std::string> result;
    for (const Block& block : cicdBlocks()) {
        if (block.path.ends_with(".dockerignore")) continue;
        bool isDockerfile = false;
        if (isDockerfileLang(block.lang))
            isDockerfile = detail::dockerfileFromRx().search(block.body);
        else if (block.lang.empty() || block.lang == "text")
            isDockerfile = unlabelled(block.body) == Holds::dockerfile;
        if (isDockerfile) result.push_back(block.body);
    }
    return result;
}

std::vector<std::string> CodeAnswer::runScripts(const YAMLValue& doc) {
    std::vector<std::string> scripts;
    // The steps of a job without an env of their own share its export lines.
    std::size_t sharedJob = 0;
    std::string sharedExports;
    forEachRunStep(doc, [&](const std::string& run, const StepEnv& env, std::size_t job) {
        if (job == 0) {
            scripts.push_back(exportsOf(env.merged()) + runText(run, env));
            return;
        }
        if (sharedJob != job) {
            sharedJob = job;
            sharedExports = exportsOf(env.merged());
        }
        scripts.push_back(sharedExports + runText(run, env));
    });
    return scripts;
}

std::vector<std::vector<Shell::Words>> CodeAnswer::runCommands(const YAMLValue& doc) {
    std::vector<std::vector<Shell::Words>> result;
    std::size_t exportBudget = maxExportLineBytes;
    forEachRunStep(doc, [&](const std::string& run, const StepEnv& env, std::size_t) {
        // Names and values a shell would read differently keep their export lines, while they
        // fit.
        if (env.unplainNames > 0 && env.bytes() <= exportBudget) {
            exportBudget -= env.bytes();
            result.push_back(Shell::commands(exportsOf(env.merged()) + runText(run, env)));
            return;
        }
        // The environment as known variables, instead of export lines read for every step.
        result.push_back(
            Shell::commands(runText(run, env), [&](const std::string& name) -> const std::string* {
                const std::string* value = env.find(name);
                return value && exported(*value) && plainExport(name, *value) ? value : nullptr;
            }));
    });
    return result;
}

std::vector<std::vector<Shell::Words>> CodeAnswer::cicdScripts() const {
    const std::vector<Block> blocks = cicdBlocks();
    std::vector<std::string> scripts;
    for (const Block& block : blocks)
        if (isShLang(block.lang)) scripts.push_back(block.body);
    for (const Block& block : blocks)
        if (block.lang.empty() && looksLikeCommands(block.body) && cicdSniffRx().search(block.body))
            scripts.push_back(block.body);
    if (scripts.empty()) {
        // Only prose and unlabelled scripts may hold such lines: `aws = {` in a Terraform block
        // and a YAML key `docker build:` are no commands.
        std::string prose;
        std::size_t position = 0;
        for (const detail::Fenced& fenced : detail::closedFences(text_)) {
            const std::string& lang = fenced.block.lang;
            if (isShLang(lang) || (lang.empty() && looksLikeCommands(fenced.block.body))) continue;
            prose += text_.substr(position, fenced.at.begin - position);
            position = fenced.at.end;
        }
        prose += text_.substr(position);
        std::vector<std::string> lines;
        for (std::string& line : pyLines(prose))
            if (auto m = cicdLineRx().at(line)) lines.push_back(line.substr(m->groups()[2]->begin));
        scripts.push_back(joined(lines, "\n"));
    }
    std::vector<std::vector<Shell::Words>> result;
    for (const std::string& script : scripts) result.push_back(Shell::commands(script));
    for (const Workflow& workflow : workflows()) {
        std::vector<Shell::Words>& commands = result.emplace_back();
        for (std::vector<Shell::Words>& step : runCommands(workflow.doc))
            for (Shell::Words& words : step) commands.push_back(std::move(words));
    }
    return result;
}

std::vector<Shell::Words> CodeAnswer::cicdCommands() const {
    std::vector<Shell::Words> result;
    for (std::vector<Shell::Words>& script : cicdScripts())
        for (Shell::Words& words : script) result.push_back(std::move(words));
    return result;
}

}  // namespace kovari

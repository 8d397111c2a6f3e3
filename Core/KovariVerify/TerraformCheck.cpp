// The Terraform check: init with the local plug-in folder only, then validate with JSON output.
#include <cctype>
#include <sstream>

#include <nlohmann/json.hpp>

#include "KovariKit/Platform.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CheckEnvironment.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/TerraformCode.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari {
namespace {

constexpr double terraformTimeLimit = 180;
// Scalars of a module source shown in the reason; a longer one is cut there.
constexpr std::int64_t shownSourceLength = 200;

// Written when the code uses the AWS provider without saying which one; other providers are left
// to terraform, which takes hashicorp/<name> for a name nobody declared.
constexpr std::string_view defaultAwsVersions =
    "terraform {\n"
    "  required_providers {\n"
    "    aws = {\n"
    "      source  = \"hashicorp/aws\"\n"
    "      version = \"~> 6.0\"\n"
    "    }\n"
    "  }\n"
    "}\n";

// terraform wraps this sentence at any word, so every gap allows any white space. The registry
// host may carry a port (`127.0.0.1:8443/acme/acme`).
const Rx& missingProviderRx() {
    static const Rx rx(
        R"re(provider\s+([\w.-]+(?::\d+)?/[\w.-]+/[\w.-]+)\s+was\s+not\s+found\s+in\s+any\s+of\s+the\s+search\s+locations)re");
    return rx;
}
constexpr std::string_view initSummary = "Terraform encountered problems during initiali";
// One error block of terraform's plain output (init's; validate's come as JSON).
const Rx& errorBlockRx() {
    static const Rx rx(R"re(^(?:[│ \t]*)Error: )re", Rx::multiline);
    return rx;
}

// A block header at the start of a line, where one top-level block ends and the next begins.
const Rx& blockHeaderRx() {
    static const Rx rx(
        R"re(^[ \t]*(?:resource|module|data|variable|terraform|provider|output|locals|moved|import|check|removed)[ \t]*(?:"|\{))re",
        Rx::multiline);
    return rx;
}
const Rx& moduleHeaderRx() {
    static const Rx rx(R"re(^[ \t]*module[ \t]+(?:"([^"\n]*)"|([\w-]+))[ \t]*\{)re", Rx::multiline);
    return rx;
}
const Rx& moduleSourceRx() {
    static const Rx rx(R"re(\bsource[ \t]*=[ \t]*"([^"\n]*)")re");
    return rx;
}
// What init prints when the code's required_version excludes the installed terraform, with the
// version it is and the line of the constraint.
const Rx& unsupportedVersionRx() {
    static const Rx rx(
        R"re(Unsupported\s+Terraform\s+Core\s+version[\s\S]*?required_version\s*=\s*"([^"\n]*)"[\s\S]*?does\s+not\s+support\s+Terraform\s+version\s+([\w.+-]+?)\.?\s)re");
    return rx;
}
// What terraform prints when init was told not to install modules and the code has one.
const Rx& moduleNotInstalledRx() {
    static const Rx rx(R"re(Module\s+not\s+installed)re");
    return rx;
}

// The verification never fetches a module: the check folder holds only the answer's code, so every
// module (from a registry, a URL or a folder beside the answer) is one terraform would have to
// fetch or read from elsewhere. The reason names the first module's source.
bool isLocalFolder(const std::string& source) {
    return source.starts_with("./") || source.starts_with("../") || source == "." || source == "..";
}

// Whether the answer shows code for the local module folder: it names a .tf file in that folder
// (in a block's first comment line, a fence or the prose before a block).
bool answerShowsFolder(std::string_view text, std::string folder) {
    while (folder.starts_with("./")) folder.erase(0, 2);
    while (folder.ends_with('/')) folder.pop_back();
    if (folder.empty() || folder.starts_with("..")) return false;
    folder += '/';
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    };
    for (std::size_t at = text.find(folder); at != std::string_view::npos;
         at = text.find(folder, at + 1)) {
        std::size_t end = at + folder.size();
        while (end < text.size() && isNameChar(text[end])) ++end;
        if (std::string_view(text.substr(at + folder.size(), end - at - folder.size()))
                .ends_with(".tf"))
            return true;
    }
    return false;
}

std::optional<std::string> moduleReason(const std::string& code, const CodeAnswer& answer) {
    std::optional<RxMatch> header = moduleHeaderRx().find(code);
    if (!header) return std::nullopt;
    std::string rest = header->after();
    if (auto next = blockHeaderRx().find(rest)) rest.resize(next->range().begin);
    std::string source;
    if (auto m = moduleSourceRx().find(rest)) {
        source = m->group(1).value_or("");
        // An empty address is no module to fetch: terraform calls it invalid, the answer's error.
        if (source.empty()) return std::nullopt;
    }
    if (source.empty())
        source = "module." + header->group(1).value_or(header->group(2).value_or(""));
    const bool local = isLocalFolder(source);
    const bool shown = local && answerShowsFolder(answer.text(), source);
    source = py(source, shownSourceLength);
    if (shown) return "Terraform 모듈 폴더는 따로 검사하지 않아요(" + source + ")";
    if (local) return "답에 없는 Terraform 모듈 폴더는 검사하지 못해요(" + source + ")";
    return "Terraform 모듈은 내려받지 않아서 검사하지 못해요(" + source + ")";
}

// The Core's environment without any of the user's Terraform settings: TF_* variables move the
// data folder (TF_DATA_DIR), add arguments (TF_CLI_ARGS*), pick a workspace, a plug-in cache, a
// log file or already running providers; the user's CLI configuration may name a plug-in cache,
// development overrides or credential helpers. None of it belongs in a check of the answer.
std::map<std::string, std::string> terraformEnvironment() {
    std::map<std::string, std::string> env = CheckEnvironment::processEnvironment();
    std::erase_if(env, [](const auto& entry) {
        return entry.first.starts_with("TF_") || entry.first == "TERRAFORM_CONFIG";
    });
    env["TF_IN_AUTOMATION"] = "1";
    env["TF_CLI_CONFIG_FILE"] = std::string(Platform::nullDevice());
    env["CHECKPOINT_DISABLE"] = "1";
    CheckEnvironment::closeNetwork(env);
    return env;
}

std::string formatDiagnostic(const nlohmann::json& d) {
    auto field = [&](const char* key) { return d.contains(key) ? &d.at(key) : nullptr; };
    std::string text = Graders::pyStr(field("severity")) + ": " + Graders::pyStr(field("summary")) +
                       " " + (d.contains("detail") ? Graders::pyStr(field("detail")) : "");
    return pyStrip(text);
}

// Whether the code uses the AWS provider: an aws_ resource, data source or ephemeral resource, or
// a provider "aws" block. Code that does not read as blocks is taken to use it,
// so that its check still asks for the provider.
bool usesAwsProvider(const std::string& code) {
    const std::vector<TerraformCode::Definition> found = TerraformCode::definitions(code);
    if (found.empty()) return code.find("aws") != std::string::npos;
    return std::any_of(found.begin(), found.end(), [](const TerraformCode::Definition& d) {
        if (d.labels.empty()) return false;
        const std::string& name = d.labels.front();
        if (d.kind == "provider") return name == "aws";
        return (d.kind == "resource" || d.kind == "data" || d.kind == "ephemeral") &&
               name.starts_with("aws_");
    });
}

// Every provider init could not find, as the user would install it.
std::string missingProviders(const std::string& output) {
    std::vector<std::string> names;
    for (const RxMatch& m : missingProviderRx().matches(output)) {
        std::string address = replacedAll(m.group(1).value_or(""), "registry.terraform.io/", "");
        if (std::find(names.begin(), names.end(), address) == names.end())
            names.push_back(std::move(address));
    }
    return joined(names, ", ");
}

// init's error blocks: its opening "Terraform encountered problems during initialisation" block is
// a summary of the others, not an error of its own.
std::int64_t errorBlocks(const std::string& output) {
    std::int64_t count = 0;
    for (const RxMatch& m : errorBlockRx().matches(output))
        if (!std::string_view(output).substr(m.range().end).starts_with(initSummary)) ++count;
    return std::max<std::int64_t>(1, count);
}

ToolOutcome validateOutcome(const std::string& output) {
    std::size_t brace = output.find('{');
    if (brace == std::string::npos) return {false, pySuffix(output, 1500), std::nullopt};
    // Only the JSON value is read: terraform's own warnings on standard error (a missing CLI
    // configuration file, for one) follow it in the joined output.
    nlohmann::json doc;
    try {
        std::istringstream in(output.substr(brace));
        in >> doc;
    } catch (const nlohmann::json::exception&) {
        doc = nullptr;
    }
    if (!doc.is_object()) return {false, pySuffix(output, 1500), std::nullopt};
    std::vector<std::string> formatted;
    auto diagnostics = doc.find("diagnostics");
    if (diagnostics != doc.end() && diagnostics->is_array() &&
        std::all_of(diagnostics->begin(), diagnostics->end(),
                    [](const nlohmann::json& d) { return d.is_object(); }))
        for (const nlohmann::json& d : *diagnostics) formatted.push_back(formatDiagnostic(d));
    auto valid = doc.find("valid");
    bool ok = valid != doc.end() && valid->is_boolean() && valid->get<bool>();
    ToolOutcome outcome{ok, py(joined(formatted, "; "), 1500), std::nullopt};
    auto count = doc.find("error_count");
    if (!ok && count != doc.end() && count->is_number_integer() && count->get<std::int64_t>() > 0)
        outcome.errors = count->get<std::int64_t>();
    return outcome;
}

}  // namespace

Graders::Plan<ToolOutcome> Graders::prepareTerraform() {
    const std::string code = TerraformCode::withoutRepeats(answer_.hclBlocks());
    if (pyStrip(code).empty()) return given(ToolOutcome{false, "no HCL code block", std::nullopt});
    if (!setup_.terraform)
        return given(ToolOutcome{false, "", CheckTable::missing("terraform validate")});

    if (auto reason = moduleReason(code, answer_)) return given(ToolOutcome{false, "", reason});

    const std::filesystem::path folder = dir("tf");
    write(code, folder / "main.tf");
    if (code.find("required_providers") == std::string::npos && usesAwsProvider(code))
        write(defaultAwsVersions, folder / "versions.tf");
    // terraform reports a plug-in folder that does not exist as a failed search, not as a missing
    // provider; an empty folder of our own makes it say which provider is absent on this machine.
    std::string pluginDir = setup_.pluginDir;
    std::error_code probe;
    if (!std::filesystem::is_directory(pluginDir, probe)) {
        const std::filesystem::path empty = folder / ".no-plugins";
        std::filesystem::create_directory(empty, probe);
        pluginDir = empty.string();
    }
    return single([terraform = *setup_.terraform, folder, pluginDir, env = terraformEnvironment()] {
        ToolOutcome outcome;
        // -get=false: terraform itself never installs a module, also one the reading above
        // missed.
        auto init = ToolRunner::run({terraform, "init", "-backend=false", "-input=false",
                                     "-get=false", "-no-color", "-plugin-dir=" + pluginDir},
                                    folder, env, terraformTimeLimit);
        if (init.crash) {
            outcome = {false, "", init.crash};
        } else if (init.code != 0) {
            outcome = {false, "init: " + pySuffix(init.output, 1500), std::nullopt};
            if (auto version = unsupportedVersionRx().find(init.output)) {
                // A constraint this PC cannot meet is not the answer's fault.
                outcome.unavailable = "이 PC의 Terraform(" + version->group(2).value_or("") +
                                      ")이 답이 요구하는 버전(" + version->group(1).value_or("") +
                                      ")이 아니라서 검사하지 못해요";
            } else if (moduleNotInstalledRx().search(init.output)) {
                outcome.unavailable = "Terraform 모듈은 내려받지 않아서 검사하지 못해요";
            } else if (std::string names = missingProviders(init.output); !names.empty()) {
                outcome.unavailable = "이 PC에 Terraform 공급자가 없어요(" + names + ")";
            } else {
                outcome.errors = errorBlocks(init.output);
            }
        } else {
            auto validate = ToolRunner::run({terraform, "validate", "-json", "-no-color"}, folder,
                                            env, terraformTimeLimit);
            outcome = validate.crash ? ToolOutcome{false, "", validate.crash}
                                     : validateOutcome(validate.output);
        }
        std::error_code error;
        std::filesystem::remove_all(folder / ".terraform", error);
        std::filesystem::remove_all(folder / ".no-plugins", error);
        return outcome;
    });
}

}  // namespace kovari

// The Terraform check: init with the local plug-in folder only, then validate with JSON output.
#include <sstream>

#include <nlohmann/json.hpp>

#include "KovariKit/Platform.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CheckEnvironment.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari {
namespace {

constexpr double terraformTimeLimit = 180;
// Scalars of a module source shown in the reason; a longer one is cut there.
constexpr std::int64_t shownSourceLength = 200;

constexpr std::string_view defaultVersions =
    "terraform {\n"
    "  required_providers {\n"
    "    aws = {\n"
    "      source  = \"hashicorp/aws\"\n"
    "      version = \"~> 6.0\"\n"
    "    }\n"
    "  }\n"
    "}\n";

// terraform wraps this sentence at any word, so every gap allows any white space.
const Rx& missingProviderRx() {
    static const Rx rx(
        R"re(provider\s+([\w.-]+/[\w.-]+/[\w.-]+)\s+was\s+not\s+found\s+in\s+any\s+of\s+the\s+search\s+locations)re");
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
// What terraform prints when init was told not to install modules and the code has one.
const Rx& moduleNotInstalledRx() {
    static const Rx rx(R"re(Module\s+not\s+installed)re");
    return rx;
}

// The verification never fetches a module: the check folder holds only the answer's code, so every
// module (from a registry, a URL or a folder beside the answer) is one terraform would have to
// fetch or read from elsewhere. The reason names the first module's source.
std::optional<std::string> moduleReason(const std::string& code) {
    std::optional<RxMatch> header = moduleHeaderRx().find(code);
    if (!header) return std::nullopt;
    std::string rest = header->after();
    if (auto next = blockHeaderRx().find(rest)) rest.resize(next->range().begin);
    std::string source;
    if (auto m = moduleSourceRx().find(rest)) source = m->group(1).value_or("");
    if (source.empty())
        source = "module." + header->group(1).value_or(header->group(2).value_or(""));
    source = py(source, shownSourceLength);
    if (source.starts_with("./") || source.starts_with("../") || source == "." || source == "..")
        return "답에 없는 Terraform 모듈 폴더는 검사하지 못해요(" + source + ")";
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
    return {ok, py(joined(formatted, "; "), 1500), std::nullopt};
}

}  // namespace

ToolOutcome Graders::runTerraform() {
    const std::string code = joined(answer_.hclBlocks(), "\n");
    if (pyStrip(code).empty()) return {false, "no HCL code block", std::nullopt};
    if (!setup_.terraform) return {false, "", "terraform이 설치돼 있지 않아요"};

    if (auto reason = moduleReason(code)) return {false, "", reason};

    const std::filesystem::path folder = dir("tf");
    write(code, folder / "main.tf");
    if (code.find("required_providers") == std::string::npos)
        write(defaultVersions, folder / "versions.tf");
    const auto env = terraformEnvironment();
    // terraform reports a plug-in folder that does not exist as a failed search, not as a missing
    // provider; an empty folder of our own makes it say which provider is absent on this machine.
    std::string pluginDir = setup_.pluginDir;
    std::error_code probe;
    if (!std::filesystem::is_directory(pluginDir, probe)) {
        const std::filesystem::path empty = folder / ".no-plugins";
        std::filesystem::create_directory(empty, probe);
        pluginDir = empty.string();
    }
    ToolOutcome outcome;
    // -get=false: terraform itself never installs a module, also one the reading above missed.
    auto init = ToolRunner::run({*setup_.terraform, "init", "-backend=false", "-input=false",
                                 "-get=false", "-no-color", "-plugin-dir=" + pluginDir},
                                folder, env, terraformTimeLimit);
    if (init.code != 0) {
        outcome = {false, "init: " + pySuffix(init.output, 1500), std::nullopt};
        if (moduleNotInstalledRx().search(init.output)) {
            outcome.unavailable = "Terraform 모듈은 내려받지 않아서 검사하지 못해요";
        } else if (auto m = missingProviderRx().find(init.output)) {
            std::string address =
                replacedAll(m->group(1).value_or(""), "registry.terraform.io/", "");
            outcome.unavailable = "이 PC에 Terraform 공급자가 없어요(" + address + ")";
        }
    } else {
        auto validate = ToolRunner::run({*setup_.terraform, "validate", "-json", "-no-color"},
                                        folder, env, terraformTimeLimit);
        outcome = validateOutcome(validate.output);
    }
    std::error_code error;
    std::filesystem::remove_all(folder / ".terraform", error);
    std::filesystem::remove_all(folder / ".no-plugins", error);
    return outcome;
}

}  // namespace kovari

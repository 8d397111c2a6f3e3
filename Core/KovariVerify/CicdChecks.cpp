// The CI/CD checks: workflows with actionlint, Compose files with docker compose config,
// Dockerfiles with hadolint, and the gh, docker and aws command lines of CI/CD scripts.
#include <filesystem>
#include <set>

#include "KovariKit/Platform.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/DockerCompose.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari {
namespace {

constexpr double cicdTimeLimit = 60;

const Rx& composeVarRx() {
    static const Rx rx(R"re(\$\{?([A-Za-z_][A-Za-z0-9_]*))re");
    return rx;
}

// A referenced local file as a path inside the Compose folder, or none when it must not be made:
// empty, absolute (any platform's form), holding "$", or leaving the folder.
std::optional<std::string> localNeed(std::string entry) {
    if (entry.empty() || entry.starts_with('/') || entry.starts_with('\\') ||
        entry.find('$') != std::string::npos)
        return std::nullopt;
    entry = replacedAll(replacedAll(entry, "..", "_"), "\\", "/");
    std::filesystem::path path = std::filesystem::path(entry).lexically_normal();
    bool driveLetter = entry.size() >= 2 && entry[1] == ':';
    if (path.empty() || path.has_root_path() || driveLetter || *path.begin() == "..")
        return std::nullopt;
    return path.generic_string();
}

// A Compose variable may be set to "1" only when it cannot change how docker itself runs.
bool settableComposeVariable(const std::string& name,
                             const std::map<std::string, std::string>& base) {
    static const std::set<std::string> reserved = {"PATH", "HOME", "TMP", "TEMP"};
    if (base.contains(name) || reserved.contains(name)) return false;
    for (const char* prefix : {"DOCKER_", "COMPOSE_", "BUILDX_", "LD_", "DYLD_"})
        if (name.starts_with(prefix)) return false;
    return true;
}

// One actionlint problem a line in -oneline form: `path:line:col: message [kind]`.
const Rx& actionlintProblemRx() {
    static const Rx rx(R"re(^([^\s:][^:\n]*):\d+:\d+: )re", Rx::multiline);
    return rx;
}
// One hadolint finding at the error level: `FILE:LINE CODE error: MESSAGE`.
const Rx& hadolintErrorRx() {
    static const Rx rx(R"re(^\S+:\d+ \S+ error: )re", Rx::multiline);
    return rx;
}

// actionlint's exit codes past "problems found": a bad invocation (2) or a fatal error (3).
constexpr int actionlintProblems = 1;

std::int64_t countOf(const Rx& rx, const std::string& output) {
    return static_cast<std::int64_t>(rx.findAll(output).size());
}

ToolOutcome labelled(std::string label, ToolOutcome outcome) {
    outcome.message = "`" + label + "`: " + outcome.message;
    return outcome;
}

}  // namespace

ToolOutcome Graders::runActionlint() {
    if (workflows().empty())
        return {false, "no GitHub Actions workflow YAML block (top-level jobs:)", std::nullopt};
    if (!setup_.actionlint) return {false, "", CheckTable::missing("actionlint")};
    const std::filesystem::path folder = dir("gha");
    std::error_code error;
    std::filesystem::create_directories(folder / ".git", error);
    for (const CodeAnswer::Workflow& workflow : workflows())
        write(workflow.text, folder / ".github" / "workflows" / workflow.file);
    auto run = ToolRunner::run(
        {*setup_.actionlint, "-no-color", "-oneline", "-shellcheck=", "-pyflakes="}, folder,
        {{"PATH", setup_.toolPath}, {"HOME", folder.string()}}, cicdTimeLimit);
    if (run.crash) return {false, "", run.crash};
    ToolOutcome outcome{run.code == 0, py(pyStrip(run.output), 1500), std::nullopt};
    if (run.code != 0 && run.code != actionlintProblems)
        outcome.unavailable = "actionlint가 이 워크플로를 검사하지 못했어요(종료 코드 " +
                              std::to_string(run.code) + ")";
    else if (run.code != 0)
        outcome.errors = countOf(actionlintProblemRx(), run.output);
    // The workflows its problem lines name, when each names one of them.
    if (run.code == actionlintProblems) {
        for (const std::string& path : actionlintProblemRx().findAll(run.output)) {
            const std::string name = std::filesystem::path(path).filename().string();
            auto workflow = std::find_if(workflows().begin(), workflows().end(),
                                         [&](const auto& w) { return w.file == name; });
            if (workflow == workflows().end()) {
                outcome.failing.clear();
                break;
            }
            if (std::find(outcome.failing.begin(), outcome.failing.end(), workflow->text) ==
                outcome.failing.end())
                outcome.failing.push_back(workflow->text);
        }
    }
    return outcome;
}

ToolOutcome Graders::runCompose() {
    if (composeFiles().empty())
        return {false, "no Compose YAML block (top-level services:)", std::nullopt};
    if (!setup_.docker) return {false, "", CheckTable::missing("docker compose config")};
    if (!DockerCompose::installed(setup_)) return {false, "", DockerCompose::notInstalled};
    const std::filesystem::path folder = dir("compose");
    std::map<std::string, std::string> env = {
        {"PATH", setup_.toolPath},
        {"HOME", folder.string()},
        {"DOCKER_CONFIG", dockerConfig()},
        {"DOCKER_HOST", "unix:///nonexistent/kovari-eval-docker.sock"},
        {"DOCKER_CLI_HINTS", "false"},
        {"COMPOSE_PROJECT_NAME", "evalcheck"},
    };
    const std::map<std::string, std::string> base = Platform::baseEnvironment();
    std::vector<std::string> argv = {*setup_.docker, "compose", "--project-directory",
                                     folder.string()};
    std::set<std::string> taken;
    for (std::size_t i = 0; i < composeFiles().size(); ++i) {
        const CodeAnswer::ComposeFile& file = composeFiles()[i];
        std::string name;
        if (file.path.ends_with(".yml") || file.path.ends_with(".yaml"))
            name = std::filesystem::path(file.path).filename().string();
        else
            name = i == 0 ? "compose.yaml" : "compose." + std::to_string(i) + ".yaml";
        while (taken.contains(name)) name = "x" + name;
        taken.insert(name);
        write(file.text, folder / name);
        argv.push_back("-f");
        argv.push_back(name);
        for (const std::string& need : file.needs()) {
            auto local = localNeed(need);
            std::error_code error;
            if (local && !std::filesystem::exists(folder / *local, error))
                write("", folder / *local);
        }
        for (const std::string& variable : composeVarRx().findAll(file.text))
            if (!env.contains(variable) && settableComposeVariable(variable, base))
                env[variable] = "1";
    }
    for (const char* tail : {"--profile", "*", "config", "-q"}) argv.push_back(tail);
    auto run = ToolRunner::run(argv, folder, env, cicdTimeLimit);
    if (run.crash) return {false, "", run.crash};
    ToolOutcome outcome{run.code == 0, py(pyStrip(run.output), 1500), std::nullopt};
    if (run.code != 0 && run.output.find("'compose' is not a docker command") != std::string::npos)
        outcome.unavailable = DockerCompose::notInstalled;
    return outcome;
}

ToolOutcome Graders::runHadolint() {
    if (dockerfiles().empty()) return {false, "no Dockerfile code block", std::nullopt};
    if (!setup_.hadolint) return {false, "", CheckTable::missing("hadolint")};
    bool all = true;
    std::int64_t errors = 0;
    std::vector<std::string> texts;
    std::vector<std::string> failing;
    for (const std::string& text : dockerfiles()) {
        const std::filesystem::path folder = dir("docker");
        write(text, folder / "Dockerfile");
        auto run = ToolRunner::run(
            {*setup_.hadolint, "--no-color", "--failure-threshold", "error", "Dockerfile"}, folder,
            {{"PATH", setup_.toolPath},
             {"HOME", folder.string()},
             {"XDG_CONFIG_HOME", folder.string()}},
            cicdTimeLimit);
        if (run.crash) return {false, "", run.crash};
        all = all && run.code == 0;
        // The findings at the failing level; a Dockerfile that does not parse counts once.
        if (run.code != 0) {
            errors += std::max<std::int64_t>(1, countOf(hadolintErrorRx(), run.output));
            failing.push_back(text);
        }
        std::string output = pyStrip(run.output);
        if (!output.empty()) texts.push_back(output);
    }
    if (all) return {true, py(joined(texts, "\n"), 1500), std::nullopt};
    return {false, py(joined(texts, "\n"), 1500), std::nullopt, errors, std::move(failing)};
}

std::vector<CicdChecked> Graders::runCicd() {
    std::vector<CicdChecked> result;
    if (!workflows().empty()) result.push_back({"actionlint", actionlint()});
    if (!composeFiles().empty()) result.push_back({"compose", composeConfig()});
    if (!dockerfiles().empty()) result.push_back({"hadolint", hadolint()});
    const std::vector<CicdChecked>& lines = commandChecked();
    result.insert(result.end(), lines.begin(), lines.end());
    for (const AwsChecked& entry : cicdAwsChecked()) {
        const Shell::Words& argv = entry.command.argv;
        Shell::Words head(argv.begin(), argv.begin() + std::min<std::size_t>(3, argv.size()));
        result.push_back({"aws", labelled(joined(head, " "), entry.outcome)});
    }
    return result;
}

std::vector<CicdChecked> Graders::runCommands() {
    std::vector<Shell::Words> lines;
    std::set<Shell::Words> handled;
    for (const Shell::Words& words : cicdCommands()) {
        if (words.empty()) continue;
        const std::string& tool = words.front();
        if (tool != "gh" && tool != "docker" && tool != "docker-compose") continue;
        if (handled.insert(words).second) lines.push_back(words);
    }
    const std::vector<ToolOutcome> outcomes = helpChecked(lines);
    std::vector<CicdChecked> result;
    for (std::size_t i = 0; i < lines.size(); ++i)
        result.push_back({lines[i].front() == "gh" ? "gh" : "docker",
                          labelled(py(joined(lines[i], " "), 160), outcomes[i]), lines[i]});
    return result;
}

}  // namespace kovari

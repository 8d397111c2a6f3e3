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

namespace {

// actionlint's outcome over the workflows it was given (file name → text).
ToolOutcome actionlintOutcome(const ToolRunner::Result& run,
                              const std::map<std::string, std::string>& workflows) {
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
            const auto workflow = workflows.find(std::filesystem::path(path).filename().string());
            if (workflow == workflows.end()) {
                outcome.failing.clear();
                break;
            }
            if (std::find(outcome.failing.begin(), outcome.failing.end(), workflow->second) ==
                outcome.failing.end())
                outcome.failing.push_back(workflow->second);
        }
    }
    return outcome;
}

}  // namespace

Graders::Plan<ToolOutcome> Graders::prepareActionlint() {
    if (workflows().empty())
        return given(ToolOutcome{false, "no GitHub Actions workflow YAML block (top-level jobs:)",
                                 std::nullopt});
    if (!setup_.actionlint) return given(ToolOutcome{false, "", CheckTable::missing("actionlint")});
    const std::filesystem::path folder = dir("gha");
    std::error_code error;
    std::filesystem::create_directories(folder / ".git", error);
    std::map<std::string, std::string> files;  // file name → workflow
    for (const CodeAnswer::Workflow& workflow : workflows()) {
        write(workflow.text, folder / ".github" / "workflows" / workflow.file);
        files.emplace(workflow.file, workflow.text);
    }
    return single([argv = std::vector<std::string>{*setup_.actionlint, "-no-color", "-oneline",
                                                   "-shellcheck=", "-pyflakes="},
                   folder,
                   env = std::map<std::string, std::string>{{"PATH", setup_.toolPath},
                                                            {"HOME", folder.string()}},
                   files = std::move(files)] {
        return actionlintOutcome(ToolRunner::run(argv, folder, env, cicdTimeLimit), files);
    });
}

Graders::Plan<ToolOutcome> Graders::prepareCompose() {
    if (composeFiles().empty())
        return given(
            ToolOutcome{false, "no Compose YAML block (top-level services:)", std::nullopt});
    if (!setup_.docker)
        return given(ToolOutcome{false, "", CheckTable::missing("docker compose config")});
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
    // Whether Compose is there is asked first, in the run: it is a tool run too.
    return single([&setup = setup_, argv = std::move(argv), folder, env = std::move(env)] {
        if (!DockerCompose::installed(setup))
            return ToolOutcome{false, "", DockerCompose::notInstalled};
        auto run = ToolRunner::run(argv, folder, env, cicdTimeLimit);
        if (run.crash) return ToolOutcome{false, "", run.crash};
        ToolOutcome outcome{run.code == 0, py(pyStrip(run.output), 1500), std::nullopt};
        if (run.code != 0 &&
            run.output.find("'compose' is not a docker command") != std::string::npos)
            outcome.unavailable = DockerCompose::notInstalled;
        // Compose stops at the first problem of its files: one error.
        else if (run.code != 0)
            outcome.errors = 1;
        return outcome;
    });
}

Graders::Plan<ToolOutcome> Graders::prepareHadolint() {
    if (dockerfiles().empty())
        return given(ToolOutcome{false, "no Dockerfile code block", std::nullopt});
    if (!setup_.hadolint) return given(ToolOutcome{false, "", CheckTable::missing("hadolint")});
    // One run per Dockerfile: its findings at the failing level (a Dockerfile that does not parse
    // counts once) and its output, the file itself failing when the run did.
    Plan<ToolOutcome> plan;
    for (const std::string& text : dockerfiles()) {
        const std::filesystem::path folder = dir("docker");
        write(text, folder / "Dockerfile");
        plan.runs.push_back([program = *setup_.hadolint, toolPath = setup_.toolPath, folder, text] {
            auto run = ToolRunner::run(
                {program, "--no-color", "--failure-threshold", "error", "Dockerfile"}, folder,
                {{"PATH", toolPath},
                 {"HOME", folder.string()},
                 {"XDG_CONFIG_HOME", folder.string()}},
                cicdTimeLimit);
            if (run.crash) return ToolOutcome{false, "", run.crash};
            if (run.code == 0) return ToolOutcome{true, pyStrip(run.output), std::nullopt};
            return ToolOutcome{false,
                               pyStrip(run.output),
                               std::nullopt,
                               std::max<std::int64_t>(1, countOf(hadolintErrorRx(), run.output)),
                               {text}};
        });
    }
    // The files' outcomes in order: the first crash stands for the check.
    plan.outcome = [](std::vector<ToolOutcome> files) {
        bool all = true;
        std::int64_t errors = 0;
        std::vector<std::string> texts;
        std::vector<std::string> failing;
        for (ToolOutcome& file : files) {
            if (file.unavailable) return std::move(file);
            all = all && file.ok;
            errors += file.errors;
            failing.insert(failing.end(), file.failing.begin(), file.failing.end());
            if (!file.message.empty()) texts.push_back(std::move(file.message));
        }
        if (all) return ToolOutcome{true, py(joined(texts, "\n"), 1500), std::nullopt};
        return ToolOutcome{false, py(joined(texts, "\n"), 1500), std::nullopt, errors,
                           std::move(failing)};
    };
    return plan;
}

std::vector<CicdChecked> Graders::runCicd() {
    // Every check first made ready in the order it is shown, so that their runs overlap.
    planActionlint();
    planComposeConfig();
    planHadolint();
    planCommandChecked();
    planCicdAwsChecked();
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

Graders::Plan<std::vector<CicdChecked>> Graders::prepareCommands() {
    std::vector<Shell::Words> lines;
    std::set<Shell::Words> handled;
    for (const Shell::Words& words : cicdCommands()) {
        if (words.empty()) continue;
        const std::string& tool = words.front();
        if (tool != "gh" && tool != "docker" && tool != "docker-compose") continue;
        if (handled.insert(words).second) lines.push_back(words);
    }
    return prepareHelp(lines).then([lines](std::vector<ToolOutcome> outcomes) {
        std::vector<CicdChecked> result;
        for (std::size_t i = 0; i < lines.size(); ++i)
            result.push_back({lines[i].front() == "gh" ? "gh" : "docker",
                              labelled(py(joined(lines[i], " "), 160), outcomes[i]), lines[i]});
        return result;
    });
}

}  // namespace kovari

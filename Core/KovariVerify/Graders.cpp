// Graders: the work folder, on-first-use members and the conventions all checks share.
#include "KovariVerify/Graders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/SideBySide.hpp"
#include "KovariVerify/TempRoot.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari {
namespace {

constexpr const char* workPrefix = "kovari-verify-";

// 128 random bits as upper-case 8-4-4-4-12 hexadecimal.
std::string randomUuid() {
    std::random_device device;
    std::uniform_int_distribution<int> nibble(0, 15);
    std::string text;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        text += "0123456789ABCDEF"[nibble(device)];
    }
    return text;
}

template <class T, class F>
const T& once(std::optional<T>& slot, F compute) {
    if (!slot) slot = compute();
    return *slot;
}

}  // namespace

Graders::Graders(CodeAnswer answer, ToolSetup setup)
    : answer_(std::move(answer)),
      setup_(std::move(setup)),
      work_(TempRoot::path() / (workPrefix + randomUuid())) {}

Graders::~Graders() {
    cleanUp();
}

void Graders::makeWork() {
    if (workMade_) return;
    workMade_ = true;
    workFolder_ = sys::PrivateFolder::create(work_);
}

void Graders::removeAbandonedWork(std::stop_token stop) {
    TempRoot::removeAbandoned({workPrefix, CLIHelp::homeFallbackPrefix}, std::move(stop));
}

std::jthread Graders::removeAbandonedWorkInBackground() {
    return std::jthread([](std::stop_token stop) {
        try {
            removeAbandonedWork(std::move(stop));
        } catch (const std::exception&) {
            // A sweep that could not finish leaves the rest to a later start.
        }
    });
}

void Graders::cleanUp() {
    workFolder_.remove();
    // A write makes the folders it needs: also when the owned folder could not be made.
    std::error_code error;
    std::filesystem::remove_all(work_, error);
}

std::filesystem::path Graders::dir(const std::string& name) {
    makeWork();
    std::filesystem::path folder = work_ / (name + "-" + std::to_string(++counter_));
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

void Graders::write(std::string_view text, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::create_directories(to.parent_path(), error);
    // Written whole under a name of its own, then renamed: a tool reading the file meanwhile (the
    // help reads of several threads and Cores share one docker config) never sees it half written.
    std::filesystem::path part = to;
    part += ".part-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::filesystem::rename(part, to, error);
    if (error) std::filesystem::remove(part, error);
}

std::string Graders::pyStr(const nlohmann::json* value) {
    if (!value || value->is_null()) return "None";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "True" : "False";
    return value->dump();
}

const std::string& Graders::dockerConfig() {
    return once(dockerConfig_, [&] {
        makeWork();
        std::filesystem::path folder = work_ / "docker-config";
        std::string content;
        try {
            content = nlohmann::json{{"cliPluginsExtraDirs", {setup_.dockerPlugins}}}.dump();
        } catch (const nlohmann::json::exception&) {
            content.clear();
        }
        write(content, folder / "config.json");
        return folder.string();
    });
}

namespace {

// Whether the line runs one of the tools whose lines are checked one by one (aws and helm need a
// second word).
bool runsOneOf(const Shell::Words& words, std::initializer_list<std::string_view> tools) {
    if (words.empty()) return false;
    const std::string& tool = words.front();
    if ((tool == "aws" || tool == "helm") && words.size() < 2) return false;
    return std::find(tools.begin(), tools.end(), tool) != tools.end();
}

}  // namespace

std::vector<Shell::Words> Graders::capped(std::vector<Shell::Words> commands,
                                          std::initializer_list<std::string_view> tools) {
    std::set<Shell::Words> kept;
    std::vector<Shell::Words> result;
    for (Shell::Words& words : commands) {
        if (runsOneOf(words, tools) && !kept.contains(words)) {
            if (kept.size() >= maxCommandsPerBlock) {
                commandsCut_ = true;
                continue;
            }
            kept.insert(words);
        }
        result.push_back(std::move(words));
    }
    return result;
}

std::optional<ToolOutcome> Graders::unrunnable(const Shell::Words& words) {
    for (const std::string& word : words)
        if (word.find('\0') != std::string::npos)
            return ToolOutcome{false, "", std::string(ToolRunner::nulArgument)};
    return std::nullopt;
}

std::vector<ToolOutcome> Graders::helpChecked(const std::vector<Shell::Words>& lines) {
    std::vector<std::optional<ToolOutcome>> given;
    std::vector<std::size_t> checked;  // the indexes of the lines read against the help
    for (const Shell::Words& words : lines) {
        std::optional<ToolOutcome> outcome = unrunnable(words);
        if (!outcome && !mayCheck()) outcome = ToolOutcome{false, "", std::string(tooManyCommands)};
        if (!outcome) checked.push_back(given.size());
        given.push_back(std::move(outcome));
    }
    std::vector<ToolOutcome> read = SideBySide::indexed<ToolOutcome>(
        checked.size(), SideBySide::width(setup_.runsAtOnce),
        [&](std::size_t i) { return CLIHelp::check(lines[checked[i]], setup_); });
    for (std::size_t i = 0; i < checked.size(); ++i) given[checked[i]] = std::move(read[i]);
    std::vector<ToolOutcome> result;
    for (std::optional<ToolOutcome>& outcome : given) result.push_back(std::move(*outcome));
    return result;
}

bool Graders::mayCheck() {
    if (checkedLines_ >= maxCommandsPerAnswer) return false;
    ++checkedLines_;
    return true;
}

const ToolOutcome& Graders::tfValidate() {
    return once(tfValidate_, [&] { return runTerraform(); });
}
const std::vector<std::string>& Graders::manifests() {
    return once(manifests_, [&] { return answer_.manifestBlocks(); });
}
const ToolOutcome& Graders::kubeconform() {
    return once(kubeconform_, [&] { return runKubeconform(); });
}
const std::vector<AwsChecked>& Graders::awsChecked() {
    return once(awsChecked_, [&] {
        std::vector<Shell::AwsCommand> aws;
        for (Shell::Words& words : capped(answer_.commands(), {"aws"}))
            if (words.size() >= 2 && words.front() == "aws") aws.emplace_back(std::move(words));
        return awsCheck(aws);
    });
}
const std::vector<CodeAnswer::Workflow>& Graders::workflows() {
    return once(workflows_, [&] { return answer_.workflows(); });
}
const ToolOutcome& Graders::actionlint() {
    return once(actionlint_, [&] { return runActionlint(); });
}
const std::vector<CodeAnswer::ComposeFile>& Graders::composeFiles() {
    return once(composeFiles_, [&] { return answer_.composeFiles(); });
}
const ToolOutcome& Graders::composeConfig() {
    return once(composeConfig_, [&] { return runCompose(); });
}
const std::vector<std::string>& Graders::dockerfiles() {
    return once(dockerfiles_, [&] { return answer_.dockerfiles(); });
}
const ToolOutcome& Graders::hadolint() {
    return once(hadolint_, [&] { return runHadolint(); });
}
const std::vector<HelmChecked>& Graders::helmChecked() {
    return once(helmChecked_, [&] { return runHelm(); });
}
const std::vector<Shell::Words>& Graders::cicdCommands() {
    return once(cicdCommands_, [&] {
        std::vector<Shell::Words> result;
        for (std::vector<Shell::Words>& script : answer_.cicdScripts())
            for (Shell::Words& words :
                 capped(std::move(script), {"aws", "gh", "docker", "docker-compose"}))
                result.push_back(std::move(words));
        return result;
    });
}
const std::vector<CicdChecked>& Graders::cicdChecked() {
    return once(cicdChecked_, [&] { return runCicd(); });
}
const std::vector<CicdChecked>& Graders::commandChecked() {
    return once(commandChecked_, [&] { return runCommands(); });
}
const std::vector<AwsChecked>& Graders::cicdAwsChecked() {
    return once(cicdAwsChecked_, [&] {
        std::vector<Shell::AwsCommand> aws;
        for (const Shell::Words& words : cicdCommands())
            if (words.size() >= 2 && words.front() == "aws") aws.emplace_back(words);
        return awsCheck(aws);
    });
}

}  // namespace kovari

// Graders: one verification's work folder and its tool checks, each run at most once.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "KovariVerify/CodeAnswer.hpp"
#include "KovariVerify/Shell.hpp"
#include "KovariVerify/ToolOutcome.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "KovariVerify/ToolSetup.hpp"
#include "System/PrivateFolder.hpp"

namespace kovari {

namespace SideBySide {
class Slots;
}

struct AwsChecked {
    Shell::AwsCommand command;
    ToolOutcome outcome;
    std::vector<std::string> inputs = {};  // the answer's blocks read as the command's whole input
};
// One AWS CLI line made ready to run: its rewritten words, folder and environment, and the files
// it names that no block gives.
struct AwsRun {
    Shell::Words argv;
    std::filesystem::path folder;
    std::map<std::string, std::string> env;
    std::vector<std::string> unknownFiles;
};
struct HelmChecked {
    Shell::Words argv;
    ToolOutcome outcome;
};
struct CicdChecked {
    std::string kind;
    ToolOutcome outcome;
    Shell::Words argv = {};  // the command line, for gh and docker lines
};

// Belongs to the one report that made it and is used on that report's thread only (no lock): the
// tool runs a check makes side by side touch none of it but its setup, which never changes.
// Its members run their tool on first use and keep the outcome. The plan members make a check's
// folders, files and counts ready on this thread, in the order called, and leave its tool runs
// for runPlanned (or the first member that needs an outcome), which runs every planned run side by
// side: the outcomes are those of the checks made one after another. The work folder is created
// 0700 under the private temporary root on first use, locked while in use, and removed by cleanUp
// or the destructor (or, after a killed Core, by the next start).
class Graders {
public:
    // `slots`, when given, bounds the tool runs in flight over every check that shares it.
    Graders(CodeAnswer answer, ToolSetup setup, SideBySide::Slots* slots = nullptr);
    ~Graders();
    Graders(const Graders&) = delete;
    Graders& operator=(const Graders&) = delete;

    const CodeAnswer& answer() const { return answer_; }
    const ToolSetup& setup() const { return setup_; }
    const std::filesystem::path& work() const { return work_; }

    const ToolOutcome& tfValidate();
    // The YAML blocks that read as Kubernetes manifests: workflows and Compose files left out.
    const std::vector<std::string>& manifests();
    const ToolOutcome& kubeconform();
    const std::vector<AwsChecked>& awsChecked();
    const std::vector<CodeAnswer::Workflow>& workflows();
    const ToolOutcome& actionlint();
    const std::vector<CodeAnswer::ComposeFile>& composeFiles();
    const ToolOutcome& composeConfig();
    const std::vector<std::string>& dockerfiles();
    const ToolOutcome& hadolint();
    const std::vector<HelmChecked>& helmChecked();
    const std::vector<Shell::Words>& cicdCommands();
    const std::vector<CicdChecked>& cicdChecked();
    // The gh and docker command lines of the CI/CD scripts, checked once (part of cicdChecked).
    const std::vector<CicdChecked>& commandChecked();
    // The aws command lines of the CI/CD scripts (two words at least), checked once.
    const std::vector<AwsChecked>& cicdAwsChecked();

    void planTfValidate();
    void planKubeconform();
    void planAwsChecked();
    void planActionlint();
    void planComposeConfig();
    void planHadolint();
    void planHelmChecked();
    void planCommandChecked();
    void planCicdAwsChecked();
    // Runs the tools of every check planned so far side by side, at most setup().runsAtOnce at
    // once (see SideBySide), and keeps each check's outcome. Throws Cancelled on a stop, every
    // planned check then left without an outcome.
    void runPlanned();

    // The unchecked outcome of a command line that no tool may be given (a word holding a NUL
    // byte), or none.
    static std::optional<ToolOutcome> unrunnable(const Shell::Words& words);

    // Command lines checked per code block (a shell block or a workflow; the shell blocks of an
    // AWS CLI answer are read as one script, since their variables carry over). A long real block
    // holds a few dozen; a few lines of functions calling each other can expand into thousands,
    // each a real tool run. Lines past it are not checked.
    static constexpr std::size_t maxCommandsPerBlock = 25;
    // Command lines checked per answer, over every tool; lines past it are not checked.
    static constexpr std::size_t maxCommandsPerAnswer = 50;
    // The reason given for the lines past either limit.
    static constexpr std::string_view tooManyCommands = "명령이 많아서 앞의 일부만 검사했어요";
    // Whether a command line of a checked tool was left out by the per-block limit.
    bool commandsCut() const { return commandsCut_; }

    // Removes the work folder; failures are ignored.
    void cleanUp();
    // Removes what Cores killed during their work left behind (work folders, the folders they
    // held for themselves, their own temporary roots), never a folder a live Core holds; ends
    // early once `stop` is requested.
    static void removeAbandonedWork(std::stop_token stop = {});
    // removeAbandonedWork on a thread of its own, the start-up sweep that must never delay a
    // start; the thread's end (its destructor, at exit) stops it between two folders and waits.
    static std::jthread removeAbandonedWorkInBackground();
    // A new folder work/<name>-<n>, n counting every folder of this verification, holding the
    // files the answer shows (CodeAnswer::shownFiles; a Terraform folder none of its .tf files).
    std::filesystem::path dir(const std::string& name);
    // Writes the text to the file, creating its folders; failures are ignored.
    static void write(std::string_view text, const std::filesystem::path& to);
    // A JSON value as Python's str prints it: absent or null gives "None".
    static std::string pyStr(const nlohmann::json* value);

private:
    // A check made ready on the report's thread: its tool runs, which touch nothing of the graders
    // but their setup, and what makes the check's outcome of theirs (given in the runs' order),
    // again on the report's thread.
    template <class T>
    struct Plan {
        std::vector<std::function<ToolOutcome()>> runs;
        std::function<T(std::vector<ToolOutcome>)> outcome;

        // The same runs, with `f` of this plan's outcome as the outcome.
        template <class F>
        auto then(F f) && {
            using U = decltype(f(std::declval<T>()));
            return Plan<U>{std::move(runs), [outcome = std::move(outcome),
                                             f = std::move(f)](std::vector<ToolOutcome> outcomes) {
                               return f(outcome(std::move(outcomes)));
                           }};
        }
    };
    // A plan without a run.
    template <class T>
    static Plan<T> given(T value) {
        return {{}, [value = std::move(value)](std::vector<ToolOutcome>) { return value; }};
    }
    // A plan of one run, whose outcome is the check's.
    static Plan<ToolOutcome> single(std::function<ToolOutcome()> run);
    // Plans the check that fills `slot`, unless it is filled or planned already.
    template <class T, class Prepare>
    void planOnce(std::optional<T>& slot, Prepare prepare);
    // The slot's outcome, its planned runs run first when it has none yet.
    template <class T>
    const T& awaited(std::optional<T>& slot);

    Plan<ToolOutcome> prepareTerraform();
    Plan<ToolOutcome> prepareKubeconform();
    Plan<ToolOutcome> prepareActionlint();
    Plan<ToolOutcome> prepareCompose();
    Plan<ToolOutcome> prepareHadolint();
    Plan<std::vector<HelmChecked>> prepareHelm();
    std::vector<CicdChecked> runCicd();
    Plan<std::vector<CicdChecked>> prepareCommands();
    // Each AWS CLI command against a dead endpoint (one folder per command that runs).
    Plan<std::vector<AwsChecked>> prepareAws(const std::vector<Shell::AwsCommand>& commands);
    // Writes the line's folder and files and fills `prepared`; gives the outcome instead when the
    // line is not to be run.
    std::optional<ToolOutcome> awsPrepared(const Shell::AwsCommand& command,
                                           std::vector<std::string>& inputs, AwsRun& prepared);
    // The outcome of the prepared line's run; touches nothing of the graders.
    static ToolOutcome awsJudged(const Shell::AwsCommand& command, const AwsRun& prepared,
                                 const ToolRunner::Result& run);
    // The help check of each line in order, one run per line not refused at once.
    Plan<std::vector<ToolOutcome>> prepareHelp(const std::vector<Shell::Words>& lines);
    // The commands of one block with the lines of the checked tools past the per-block limit left
    // out (distinct lines are counted; repeats of a kept line stay).
    std::vector<Shell::Words> capped(std::vector<Shell::Words> commands,
                                     std::initializer_list<std::string_view> tools);
    // Counts one more checked command line; false once the answer's limit is reached.
    bool mayCheck();
    const std::string& dockerConfig();
    void makeWork();

    CodeAnswer answer_;
    ToolSetup setup_;
    SideBySide::Slots* slots_;
    // The runs of the planned checks, and per check its number of runs, its slot and what keeps
    // its outcome there.
    struct Pending {
        std::size_t runs;
        const void* slot;
        std::function<void(std::vector<ToolOutcome>)> keep;
    };
    std::vector<std::function<ToolOutcome()>> plannedRuns_;
    std::vector<Pending> pending_;
    std::filesystem::path work_;
    bool workMade_ = false;
    // Locked while it exists: a later start removes it only once free.
    sys::PrivateFolder workFolder_;
    int counter_ = 0;
    std::optional<std::vector<CodeAnswer::ShownFile>> shownFiles_;
    std::size_t checkedLines_ = 0;
    bool commandsCut_ = false;
    std::optional<ToolOutcome> tfValidate_;
    std::optional<std::vector<std::string>> manifests_;
    std::optional<ToolOutcome> kubeconform_;
    std::optional<std::vector<AwsChecked>> awsChecked_;
    std::optional<std::vector<CodeAnswer::Workflow>> workflows_;
    std::optional<ToolOutcome> actionlint_;
    std::optional<std::string> dockerConfig_;
    std::optional<std::vector<CodeAnswer::ComposeFile>> composeFiles_;
    std::optional<ToolOutcome> composeConfig_;
    std::optional<std::vector<std::string>> dockerfiles_;
    std::optional<ToolOutcome> hadolint_;
    std::optional<std::vector<HelmChecked>> helmChecked_;
    std::optional<std::vector<Shell::Words>> cicdCommands_;
    std::optional<std::vector<CicdChecked>> cicdChecked_;
    std::optional<std::vector<CicdChecked>> commandChecked_;
    std::optional<std::vector<AwsChecked>> cicdAwsChecked_;
};

}  // namespace kovari

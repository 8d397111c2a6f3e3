// Graders: the work folder, on-first-use members and the conventions all checks share.
#include "KovariVerify/Graders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "KovariVerify/CLIHelp.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/SideBySide.hpp"
#include "KovariVerify/TempRoot.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari {
namespace {

// Holds the checks of one answer: each result sits in an optional slot that is filled once, and
// tool runs are queued by planOnce and started together by runPlanned. A getter plans its check
// and then awaits it; the first one to find its slot empty runs everything queued so far and hands
// each check its share of the outcomes. Files for the tools go into a private work folder, made on
// demand and removed by the destructor. No lock guards the slots and queues, so planning and
// reading belong on one thread, while the queued runs may go to others.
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

// The text with every path inside the work folder given relative to its check's folder
// (`<work>/aws-3/appspec.yml` reads `appspec.yml`, the folder itself `.`): a tool's message never
// shows the user or the model the check's own folders.
std::string relativeToCheck(std::string text, const std::string& work) {
    // An empty folder name would match at every position and the loop would never end.
    if (work.empty()) return text;
    for (std::size_t at = text.find(work); at != std::string::npos; at = text.find(work, at)) {
        // Three cases: `/w/aws-3/a.yml` loses everything up to `a.yml`, `/w/aws-3` becomes `.`,
        // and so does a bare `/w`.
        std::size_t end = at + work.size();
        if (end < text.size() && text[end] == '/') {
            // The check's folder: a name of letters, digits and "-" (aws-3).
            ++end;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                         text[end] == '-' || text[end] == '_'))
                ++end;
            if (end < text.size() && text[end] == '/') {
                // The slash goes too, leaving a relative path. The search resumes at the same
                // position, where the rest of the path now stands.
                text.erase(at, end + 1 - at);
                continue;
            }
        }
        text.replace(at, end - at, ".");
        ++at;
    }
    return text;
}

// Files terraform reads as the configuration of its folder: the check gives it the answer's HCL
// as one file of its own.
bool readAsTerraformCode(const std::string& path) {
    return path.ends_with(".tf") || path.ends_with(".tf.json") || path.starts_with(".terraform");
}

// Computes inside the call, unlike planOnce, which queues. If compute throws, the slot stays empty
// and the next call tries again.
template <class T, class F>
const T& once(std::optional<T>& slot, F compute) {
    if (!slot) slot = compute();
    return *slot;
}

}  // namespace

// Only the name of the work folder is chosen here; nothing is created on disk until makeWork. The
// slots pointer is kept as it is and handed on with each batch, so what it points to must outlive
// the last one.
Graders::Graders(CodeAnswer answer, ToolSetup setup, SideBySide::Slots* slots)
    : answer_(std::move(answer)),
      setup_(std::move(setup)),
      slots_(slots),
      work_(TempRoot::path() / (workPrefix + randomUuid())) {}

// A plan of one run whose outcome is the result itself. Taking front() is valid because the plan
// is never without its run, and planOnce passes an empty list only to plans that have none.
Graders::Plan<ToolOutcome> Graders::single(std::function<ToolOutcome()> run) {
    return {{std::move(run)},
            [](std::vector<ToolOutcome> outcomes) { return std::move(outcomes.front()); }};
}

template <class T, class Prepare>
void Graders::planOnce(std::optional<T>& slot, Prepare prepare) {
    // A check counts as planned when its slot is filled or still pending, told by the slot's
    // address; without the second test, planning twice before the first read would queue its tool
    // twice.
    if (slot || std::any_of(pending_.begin(), pending_.end(),
                            [&](const Pending& p) { return p.slot == &slot; }))
        return;
    Plan<T> plan = prepare();
    // With nothing to run the result is settled at once, and a later read starts no batch for it.
    if (plan.runs.empty()) {
        slot = plan.outcome({});
        return;
    }
    // The slot is captured by reference, so this object must stay where it is while checks are
    // pending.
    pending_.push_back(
        {plan.runs.size(), &slot,
         [&slot, outcome = std::move(plan.outcome)](std::vector<ToolOutcome> outcomes) {
             slot = outcome(std::move(outcomes));
         }});
    // Runs are appended in the same order as their pending entries; runPlanned depends on this to
    // deal out the outcomes.
    for (std::function<ToolOutcome()>& run : plan.runs) plannedRuns_.push_back(std::move(run));
}

// The slot must be filled or planned before the call: runPlanned fills just the pending slots, and
// an optional left empty must not be dereferenced. That is why each getter plans first.
template <class T>
const T& Graders::awaited(std::optional<T>& slot) {
    if (!slot) runPlanned();
    return *slot;
}

void Graders::runPlanned() {
    // Both lists are emptied before anything runs, so no run starts twice and whatever is planned
    // from here on belongs to the next batch.
    const std::vector<std::function<ToolOutcome()>> runs = std::exchange(plannedRuns_, {});
    std::vector<Pending> pending = std::exchange(pending_, {});
    // The runs may finish in any order, but the split below needs outcome i to belong to run i.
    std::vector<ToolOutcome> outcomes = SideBySide::indexed<ToolOutcome>(
        runs.size(), SideBySide::width(setup_.runsAtOnce, runs.size()),
        [&](std::size_t i) { return runs[i](); }, ToolRunner::currentStop(), slots_);
    std::error_code error;
    // A tool may print the folder with symbolic links resolved, so both spellings are searched
    // for. If resolving fails, the plain path is used again.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(work_, error);
    for (ToolOutcome& outcome : outcomes)
        for (const std::filesystem::path& root : {work_, error ? work_ : resolved}) {
            outcome.message = relativeToCheck(std::move(outcome.message), root.string());
            if (outcome.unavailable)
                outcome.unavailable =
                    relativeToCheck(std::move(*outcome.unavailable), root.string());
        }
    // Deals the outcomes out by count: checks with 1 and 3 runs get outcome 0 and outcomes 1 to 3.
    // Paths are shortened before this, so the stored results already hold the relative form.
    auto next = outcomes.begin();
    for (Pending& check : pending) {
        const auto end = next + static_cast<std::ptrdiff_t>(check.runs);
        check.keep(
            std::vector<ToolOutcome>(std::make_move_iterator(next), std::make_move_iterator(end)));
        next = end;
    }
}

Graders::~Graders() {
    cleanUp();
}

void Graders::makeWork() {
    if (workMade_) return;
    // Set before the attempt, so a folder that could not be made is not tried again at each use.
    workMade_ = true;
    workFolder_ = sys::PrivateFolder::create(work_);
}

void Graders::removeAbandonedWork(std::stop_token stop) {
    // Abandoned folders are recognised by the start of their names, so the prefix here must be the
    // one the constructor uses.
    TempRoot::removeAbandoned({workPrefix, CLIHelp::homeFallbackPrefix}, std::move(stop));
}

// The caller has to hold on to the result: destroying a jthread asks it to stop and waits for it,
// so a dropped result would turn this into a blocking call.
std::jthread Graders::removeAbandonedWorkInBackground() {
    return std::jthread([](std::stop_token stop) {
        // An exception that leaves a thread's function would end the whole process.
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
    // Failure goes into the error code instead of being thrown, since the destructor comes through
    // here.
    std::filesystem::remove_all(work_, error);
}

std::filesystem::path Graders::dir(const std::string& name) {
    makeWork();
    // One counter serves all names, so two checks never share a folder, even under the same name.
    // The result, such as `aws-3`, has the form relativeToCheck strips.
    std::filesystem::path folder = work_ / (name + "-" + std::to_string(++counter_));
    ::mkdir(folder.c_str(), 0700);
    // The files the answer shows, where its code expects them (a template beside the HCL, the
    // appspec.yml of `--source .`, the .env of a Compose file); the check then writes its own.
    if (!shownFiles_) shownFiles_ = answer_.shownFiles();
    // For Terraform the shown configuration files are left out: beside the check's own file they
    // would declare the same blocks twice. Other files, such as templates, are still written.
    for (const CodeAnswer::ShownFile& file : *shownFiles_)
        if (!(name == "tf" && readAsTerraformCode(file.path))) write(file.body, folder / file.path);
    return folder;
}

void Graders::write(std::string_view text, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::create_directories(to.parent_path(), error);
    // Written whole under a name of its own, then renamed: a tool reading the file meanwhile (the
    // help reads of several threads and Cores share one docker config) never sees it half written.
    std::filesystem::path part = to;
    // Process and thread are part of the name, so writers of the same target do not write into
    // each other's unfinished file.
    part += ".part-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    {
        // The inner scope closes the stream, and so flushes it, before the rename makes the file
        // visible.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::filesystem::rename(part, to, error);
    // A failed rename is not reported to the caller; just the unfinished file is cleared away.
    if (error) std::filesystem::remove(part, error);
}

// Writes a value the way Python's str() would for null, strings and booleans: true gives "True",
// and a missing pointer reads "None" like a JSON null. Numbers, arrays and objects keep their JSON
// form.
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
            // dump() throws when the folder's name is not valid UTF-8; the file is then written
            // without content instead of the check failing.
            content = nlohmann::json{{"cliPluginsExtraDirs", {setup_.dockerPlugins}}}.dump();
        } catch (const nlohmann::json::exception&) {
            content.clear();
        }
        write(content, folder / "config.json");
        return folder.string();
    });
}

namespace {

// Whether the line runs one of the tools whose lines are checked one by one.
bool runsOneOf(const Shell::Words& words, std::initializer_list<std::string_view> tools) {
    return std::any_of(tools.begin(), tools.end(),
                       [&](std::string_view tool) { return CheckTable::isLineOf(words, tool); });
}

}  // namespace

// Limits the distinct lines of the given tools within one block, keeping their order. Lines of
// other tools pass uncounted, and so do repeats of a kept line, even once the limit is reached. A
// dropped line is remembered in commandsCut_.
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
            // Copied into the set first, because the words are moved into the result below.
            kept.insert(words);
        }
        result.push_back(std::move(words));
    }
    return result;
}

// Program arguments end at their first NUL byte, so the tool would be given a shorter word than
// the answer shows; such a line gets an outcome without being run.
std::optional<ToolOutcome> Graders::unrunnable(const Shell::Words& words) {
    for (const std::string& word : words)
        if (word.find('\0') != std::string::npos)
            return ToolOutcome{false, "", std::string(ToolRunner::nulArgument)};
    return std::nullopt;
}

// Gives one outcome per line, in the order of the lines. Lines that are settled without a run keep
// their place, and `checked` records where the others belong.
Graders::Plan<std::vector<ToolOutcome>> Graders::prepareHelp(
    const std::vector<Shell::Words>& lines) {
    std::vector<std::optional<ToolOutcome>> given;
    std::vector<std::size_t> checked;  // the indexes of the lines read against the help
    Plan<std::vector<ToolOutcome>> plan;
    for (const Shell::Words& words : lines) {
        std::optional<ToolOutcome> outcome = unrunnable(words);
        // mayCheck() is asked only for a line that can run, so an unrunnable one does not use up
        // the answer's allowance.
        if (!outcome && !mayCheck()) outcome = ToolOutcome{false, "", std::string(tooManyCommands)};
        if (!outcome) {
            checked.push_back(given.size());
            // The words are copied because the run starts later, when the caller's list may be
            // gone; the setup is a member and can be referred to.
            plan.runs.push_back([&setup = setup_, words] { return CLIHelp::check(words, setup); });
        }
        given.push_back(std::move(outcome));
    }
    plan.outcome = [given = std::move(given),
                    checked = std::move(checked)](std::vector<ToolOutcome> read) mutable {
        // With lines A, B and C where A is unrunnable, `checked` is 1 and 2, so the two outcomes
        // read go to places 1 and 2. The captured lists are moved from, so this can be called just
        // once.
        for (std::size_t i = 0; i < checked.size(); ++i) given[checked[i]] = std::move(read[i]);
        std::vector<ToolOutcome> result;
        for (std::optional<ToolOutcome>& outcome : given) result.push_back(std::move(*outcome));
        return result;
    };
    return plan;
}

// Counts granted lines over the whole answer, not per block. A refusal leaves the count alone, so
// all later requests are refused too.
bool Graders::mayCheck() {
    if (checkedLines_ >= maxCommandsPerAnswer) return false;
    ++checkedLines_;
    return true;
}

void Graders::planTfValidate() {
    planOnce(tfValidate_, [&] { return prepareTerraform(); });
}
const ToolOutcome& Graders::tfValidate() {
    planTfValidate();
    return awaited(tfValidate_);
}
const std::vector<std::string>& Graders::manifests() {
    return once(manifests_, [&] { return answer_.manifestBlocks(); });
}
void Graders::planKubeconform() {
    planOnce(kubeconform_, [&] { return prepareKubeconform(); });
}
const ToolOutcome& Graders::kubeconform() {
    planKubeconform();
    return awaited(kubeconform_);
}
void Graders::planAwsChecked() {
    planOnce(awsChecked_, [&] {
        std::vector<Shell::AwsCommand> aws;
        // capped() also returns the lines of other tools, so the aws ones still have to be picked
        // out.
        for (Shell::Words& words : capped(answer_.commands(), {"aws"}))
            if (CheckTable::isLineOf(words, "aws")) aws.emplace_back(std::move(words));
        return prepareAws(aws);
    });
}
const std::vector<AwsChecked>& Graders::awsChecked() {
    planAwsChecked();
    return awaited(awsChecked_);
}
const std::vector<CodeAnswer::Workflow>& Graders::workflows() {
    return once(workflows_, [&] { return answer_.workflows(); });
}
void Graders::planActionlint() {
    planOnce(actionlint_, [&] { return prepareActionlint(); });
}
const ToolOutcome& Graders::actionlint() {
    planActionlint();
    return awaited(actionlint_);
}
const std::vector<CodeAnswer::ComposeFile>& Graders::composeFiles() {
    return once(composeFiles_, [&] { return answer_.composeFiles(); });
}
void Graders::planComposeConfig() {
    planOnce(composeConfig_, [&] { return prepareCompose(); });
}
const ToolOutcome& Graders::composeConfig() {
    planComposeConfig();
    return awaited(composeConfig_);
}
const std::vector<std::string>& Graders::dockerfiles() {
    return once(dockerfiles_, [&] { return answer_.dockerfiles(); });
}
void Graders::planHadolint() {
    planOnce(hadolint_, [&] { return prepareHadolint(); });
}
const ToolOutcome& Graders::hadolint() {
    planHadolint();
    return awaited(hadolint_);
}
void Graders::planHelmChecked() {
    planOnce(helmChecked_, [&] { return prepareHelm(); });
}
const std::vector<HelmChecked>& Graders::helmChecked() {
    planHelmChecked();
    return awaited(helmChecked_);
}
const std::vector<Shell::Words>& Graders::cicdCommands() {
    return once(cicdCommands_, [&] {
        std::vector<Shell::Words> result;
        // Each script is capped by itself, so a long one cannot crowd out the lines of the next;
        // the kept lines are then joined in script order.
        for (std::vector<Shell::Words>& script : answer_.cicdScripts())
            for (Shell::Words& words :
                 capped(std::move(script), {"aws", "gh", "docker", "docker-compose"}))
                result.push_back(std::move(words));
        return result;
    });
}
// Has no plan step: runCicd() is called on the first read instead of being queued with the other
// checks.
const std::vector<CicdChecked>& Graders::cicdChecked() {
    return once(cicdChecked_, [&] { return runCicd(); });
}
void Graders::planCommandChecked() {
    planOnce(commandChecked_, [&] { return prepareCommands(); });
}
const std::vector<CicdChecked>& Graders::commandChecked() {
    planCommandChecked();
    return awaited(commandChecked_);
}
void Graders::planCicdAwsChecked() {
    planOnce(cicdAwsChecked_, [&] {
        std::vector<Shell::AwsCommand> aws;
        // The words are copied, not moved, because cicdCommands() keeps this list for later calls.
        for (const Shell::Words& words : cicdCommands())
            if (CheckTable::isLineOf(words, "aws")) aws.emplace_back(words);
        return prepareAws(aws);
    });
}
const std::vector<AwsChecked>& Graders::cicdAwsChecked() {
    planCicdAwsChecked();
    return awaited(cicdAwsChecked_);
}

}  // namespace kovari

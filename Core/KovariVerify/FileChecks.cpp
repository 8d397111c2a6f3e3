// The checks of blocks, one row of the check table each: terraform validate over the HCL,
// kubeconform over the manifests, actionlint, docker compose config and hadolint over the CI/CD
// files.
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/InfraChecks.hpp"

namespace kovari::InfraVerify {
namespace detail {
namespace {

// Turns tool outcomes over an answer's blocks into report rows, in two steps: a plan function
// queues the run in Graders, and a judge function reads the outcome and appends to the report.
// Judging waits for the queued runs, so planning several rows first lets their tools run side by
// side. Four tools end in fileCheck, which sorts files into failing, passing and unjudged;
// Terraform goes through tfProblem instead. The third function of a row asks a Lookahead whether
// the answer holds anything for that tool.
const Rx& tfInitNoiseRx() {
    static const Rx rx(
        R"re(Error: Terraform encountered problems during initialisation.*?installed\.\s*)re",
        Rx::dotAll);
    return rx;
}
const Rx& blankLinesRx() {
    static const Rx rx(R"re(\n{2,})re");
    return rx;
}

}  // namespace

std::string cleanTerraform(const std::string& message) {
    // The match runs across lines up to the first "installed." and takes the white space after it,
    // so a message that opens with this notice then starts at the next error.
    std::string text = tfInitNoiseRx().sub(message, "");
    // Runs of line breaks shrink to one: "a\n\n\nb" becomes "a\nb". This comes before the strip
    // and the 1500 limit, so blank lines do not use up that room.
    text = blankLinesRx().sub(text, "\n");
    return py(pyStrip(text), 1500);
}

namespace {

// A tool that could not run gives no problem, since nothing was judged; a real failure gives
// exactly one, the prefix followed by the whole message.
std::vector<std::string> plainProblems(const ToolOutcome& outcome, const std::string& prefix) {
    if (outcome.ok || outcome.unavailable) return {};
    return {prefix + outcome.message};
}

// The HCL blocks with terraform validate; a Terraform answer without them lacks its code.
void terraformCheck(Report& report, Graders& graders) {
    // Blocks of nothing but white space count as no HCL. The return comes before tfValidate(), so
    // no outcome is awaited and no check row is added.
    if (pyStrip(joined(graders.answer().hclBlocks(), "\n")).empty()) {
        report.missing.push_back(missingTerraform);
        return;
    }
    const ToolOutcome& outcome = graders.tfValidate();
    std::vector<std::string> problems;
    bool warning = false;
    // An unavailable outcome skips tfProblem, so its row carries the reason but neither a problem
    // nor a warning.
    if (!outcome.unavailable) {
        if (auto problem = tfProblem(outcome)) {
            problems.push_back(problem->text);
            warning = problem->warning;
        }
    }
    report.checks.push_back({"terraform validate", outcome.ok, cleanTerraform(outcome.message),
                             outcome.unavailable, warning, problems,
                             keys(graders.answer().hclBlocks()), outcome.errors});
}

}  // namespace

bool hasManifests(Graders& graders) {
    return !pyStrip(joined(graders.manifests(), "\n")).empty();
}

namespace {

// The check of a tool over several files. When the tool says which files hold its problems, the
// others pass on their own; files it could not judge are not checked, named by what they hold.
void fileCheck(Report& report, const std::string& tool, const ToolOutcome& outcome,
               std::vector<std::string> problems, const std::vector<std::string>& bodies) {
    // Takes the list by value, so the caller's stays whole. Files are compared by their full text,
    // so two identical files are removed together.
    auto without = [](std::vector<std::string> texts, const std::vector<std::string>& gone) {
        std::erase_if(texts, [&](const std::string& text) {
            return std::find(gone.begin(), gone.end(), text) != gone.end();
        });
        return texts;
    };
    std::vector<std::string> unjudged;
    for (const ToolOutcome::Unjudged& entry : outcome.unjudged) unjudged.push_back(entry.text);
    const std::vector<std::string> judged = without(bodies, unjudged);
    // Only a failure that names its files is split. With files A, B and C, A failing and C
    // unjudged, the report gets a failed row for A, a passed row for B and an unchecked row for C.
    if (!outcome.ok && !outcome.unavailable && !outcome.failing.empty()) {
        report.checks.push_back({tool, false, outcome.message, std::nullopt, false,
                                 std::move(problems), keys(outcome.failing), outcome.errors});
        // When every judged file failed there is no passing row.
        if (auto passing = without(judged, outcome.failing); !passing.empty())
            report.checks.push_back({tool, true, "", std::nullopt, false, {}, keys(passing)});
    } else {
        // Passed, unavailable, or failed without naming files: one row speaks for all judged files
        // together.
        report.checks.push_back({tool, outcome.ok, outcome.message, outcome.unavailable, false,
                                 std::move(problems), keys(judged), outcome.errors});
    }
    for (const ToolOutcome::Unjudged& entry : outcome.unjudged)
        report.checks.push_back(
            {entry.what, false, "", entry.reason, false, {}, keys({entry.text})});
}

// Only the problem text is limited to 1500; the row keeps the full message.
void kubeconformCheck(Report& report, Graders& graders) {
    const ToolOutcome& outcome = graders.kubeconform();
    std::vector<std::string> problems;
    if (!outcome.ok && !outcome.unavailable)
        problems.push_back("kubeconform(Kubernetes 1.34, strict) 실패:\n" +
                           py(outcome.message, 1500));
    fileCheck(report, "kubeconform", outcome, std::move(problems), graders.manifests());
}

void judgeFiles(const CheckTable::Row& row, Report& report, const ToolOutcome& outcome,
                const std::string& prefix, const std::vector<std::string>& bodies) {
    fileCheck(report, std::string(row.name), outcome, plainProblems(outcome, prefix), bodies);
}

// The texts of the files (workflows, Compose files) a tool takes.
template <class Files>
std::vector<std::string> textsOf(const Files& files) {
    // Copies keep the order of the files, and fileCheck can match them because it compares texts,
    // not addresses.
    std::vector<std::string> texts;
    for (const auto& file : files) texts.push_back(file.text);
    return texts;
}

// Each tool's own reading says when it has nothing to run (no HCL, no manifest …), exactly as the
// judges below read it, so every row of blocks plans its tool.
void planTerraform(const CheckTable::Row&, const Checking& run) {
    run.graders.planTfValidate();
}
void judgeTerraform(const CheckTable::Row&, const Checking& run) {
    // A terraform answer is judged even without HCL, so that terraformCheck can report the code as
    // missing; in other domains an answer without HCL leaves no trace in the report.
    if (run.domain == "terraform" || !pyStrip(run.graders.answer().hcl()).empty())
        terraformCheck(run.report, run.graders);
}
bool hasHcl(const CheckTable::Row&, Lookahead& answer) {
    return !pyStrip(answer.code().hcl()).empty();
}

void planActionlint(const CheckTable::Row&, const Checking& run) {
    run.graders.planActionlint();
}
void judgeActionlint(const CheckTable::Row& row, const Checking& run) {
    // Without workflows the outcome is never asked for and no row appears; Compose files and
    // Dockerfiles are handled the same way.
    if (!run.graders.workflows().empty())
        judgeFiles(row, run.report, run.graders.actionlint(), "actionlint 실패:\n",
                   textsOf(run.graders.workflows()));
}
bool hasWorkflows(const CheckTable::Row&, Lookahead& answer) {
    return !answer.code().workflows().empty();
}

void planCompose(const CheckTable::Row&, const Checking& run) {
    run.graders.planComposeConfig();
}
void judgeCompose(const CheckTable::Row& row, const Checking& run) {
    if (!run.graders.composeFiles().empty())
        judgeFiles(row, run.report, run.graders.composeConfig(), "docker compose config 실패:\n",
                   textsOf(run.graders.composeFiles()));
}
bool hasComposeFiles(const CheckTable::Row&, Lookahead& answer) {
    return !answer.code().composeFiles().empty();
}

void planHadolint(const CheckTable::Row&, const Checking& run) {
    run.graders.planHadolint();
}
void judgeHadolint(const CheckTable::Row& row, const Checking& run) {
    if (!run.graders.dockerfiles().empty())
        judgeFiles(row, run.report, run.graders.hadolint(), "hadolint 오류(error 수준):\n",
                   run.graders.dockerfiles());
}
bool hasDockerfiles(const CheckTable::Row&, Lookahead& answer) {
    return !answer.code().dockerfiles().empty();
}

void planKubeconform(const CheckTable::Row&, const Checking& run) {
    run.graders.planKubeconform();
}
// Manifests are judged in every domain. Their absence is reported only for k8s, and only when the
// answer has no commands either, since an answer made of commands needs no manifest.
void judgeKubeconform(const CheckTable::Row&, const Checking& run) {
    if (hasManifests(run.graders))
        kubeconformCheck(run.report, run.graders);
    else if (run.domain == "k8s" && run.graders.answer().commands().empty())
        run.report.missing.push_back(missingKubernetes);
}
bool hasManifestBlocks(const CheckTable::Row&, Lookahead& answer) {
    return !pyStrip(joined(answer.code().manifestBlocks(), "\n")).empty();
}

}  // namespace

// Each row lists its plan, its judge and its test on the Lookahead, in that order.
const CheckTable::Steps terraformValidate = {planTerraform, judgeTerraform, hasHcl};
const CheckTable::Steps actionlint = {planActionlint, judgeActionlint, hasWorkflows};
const CheckTable::Steps composeConfig = {planCompose, judgeCompose, hasComposeFiles};
const CheckTable::Steps hadolint = {planHadolint, judgeHadolint, hasDockerfiles};
const CheckTable::Steps kubeconform = {planKubeconform, judgeKubeconform, hasManifestBlocks};

}  // namespace detail
}  // namespace kovari::InfraVerify

// InfraVerify: the branch of each domain, unchecked blocks, and the verdicts.
#include "KovariVerify/InfraVerify.hpp"

#include <chrono>
#include <map>
#include <utility>

#include "KovariKit/AnswerText.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari::InfraVerify {
namespace {

// What an answer lacks: politely in the record the user reads, plainly in the repair prompt (which
// speaks to the model in the plain register throughout).
struct MissingCode {
    const char* shown;
    const char* prompt;
};
constexpr MissingCode missingTerraform{"Terraform 설정 코드가 든 ```hcl 코드 블록이 없어요.",
                                       "Terraform 설정 코드가 든 ```hcl 코드 블록이 없다."};
constexpr MissingCode missingKubernetes{
    "매니페스트(```yaml)나 kubectl 명령(```bash)이 든 코드 블록이 없어요.",
    "매니페스트(```yaml)나 kubectl 명령(```bash)이 든 코드 블록이 없다."};
constexpr MissingCode missingAws{"aws 명령이 든 ```bash 코드 블록이 없어요.",
                                 "aws 명령이 든 ```bash 코드 블록이 없다."};
constexpr const char* notRunReason = "명령은 실행해 보지 않아요";
constexpr const char* notCheckedReason = "이 코드는 검사하지 않아요";
constexpr const char* nothingToCheck = "검사할 코드가 없어요";
// HCL without a block of configuration (a .tfvars file's values): terraform validate reads none.
constexpr const char* notConfigurationReason =
    "Terraform 설정 블록이 없는 HCL(변수 값 등)은 검사하지 않아요";
// A block left open at the answer's end, and what the verdict calls it beside what passed.
constexpr const char* cutReason = "답이 너무 길어서 끊긴 코드라 검사하지 않았어요";
constexpr const char* cutWhat = "끊긴 코드";
constexpr const char* unclosedReason = "코드 블록이 닫히지 않은 채 답이 끝나서 검사하지 않았어요";
constexpr const char* unclosedWhat = "닫히지 않은 코드";
// The name of the command lines of a check that could not be checked while others were, and of
// the lines of programs no check here is for.
constexpr std::string_view partialTool = CheckTable::partNotChecked;
// Why the lines of programs no check here is for were not checked; the programs follow.
constexpr std::string_view noCheckFor = "검사하는 도구가 없는 명령이라 검사하지 않았어요";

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

std::string cleanTerraform(const std::string& message) {
    std::string text = tfInitNoiseRx().sub(message, "");
    text = blankLinesRx().sub(text, "\n");
    return py(pyStrip(text), 1500);
}

// Whether a line of the commands runs the program, or another whose lines the same check takes
// (docker-compose for docker).
bool usesTool(const std::vector<Shell::Words>& commands, const std::string& program) {
    const CheckTable::Row* row = CheckTable::ofProgram(program);
    for (const Shell::Words& words : commands)
        if (!words.empty() && (words.front() == program ||
                               (row && std::find(row->programs.begin(), row->programs.end(),
                                                 words.front()) != row->programs.end())))
            return true;
    return false;
}

// Bodies of shell or unlabelled blocks with a command of the tool (aws needs two words).
std::vector<std::string> shellBlocksUsing(const CodeAnswer& answer, const std::string& tool,
                                          std::size_t minWords) {
    std::vector<std::string> result;
    for (const auto& block : answer.blocks()) {
        if (!CodeAnswer::isShLang(block.lang) && !block.lang.empty()) continue;
        for (const Shell::Words& words : Shell::commands(block.body))
            if (words.size() >= minWords && words.front() == tool) {
                result.push_back(block.body);
                break;
            }
    }
    return result;
}

std::vector<std::string> shellBodies(const CodeAnswer& answer) {
    std::vector<std::string> bodies;
    for (const auto& block : answer.blocks())
        if (CodeAnswer::isShLang(block.lang) || block.lang.empty()) bodies.push_back(block.body);
    return bodies;
}

// Blocks covered by a tool: shell bodies that call it, then workflows whose run steps call it.
std::vector<std::string> blocksUsing(const std::string& tool,
                                     const std::vector<std::string>& bodies, Graders& graders) {
    std::vector<std::string> result;
    for (const std::string& body : bodies)
        if (usesTool(Shell::commands(body), tool)) result.push_back(body);
    for (const CodeAnswer::Workflow& workflow : graders.workflows())
        for (const std::vector<Shell::Words>& step : CodeAnswer::runCommands(workflow.doc))
            if (usesTool(step, tool)) {
                result.push_back(workflow.text);
                break;
            }
    return result;
}

// A check of several command lines ran only when at least one line was really checked: when none
// was, it is unavailable with the first reason among the lines. A check that checked nothing never
// passes, and a line that was not run (whatever the reason) is never counted as checked.
std::optional<std::string> uncheckedReason(const std::vector<const ToolOutcome*>& outcomes) {
    std::optional<std::string> reason;
    for (const ToolOutcome* outcome : outcomes) {
        if (!outcome->unavailable) return std::nullopt;
        if (!reason) reason = outcome->unavailable;
    }
    return reason.value_or(notRunReason);
}

// The first reason of a line that could not be checked, when other lines of the check were.
std::optional<std::string> partlyUnchecked(const std::vector<const ToolOutcome*>& outcomes) {
    for (const ToolOutcome* outcome : outcomes)
        if (outcome->unavailable) return outcome->unavailable;
    return std::nullopt;
}

// The blocks holding lines that could not be checked: `some` those with one such line, `all`
// those with no other line of the tool. Both are empty when a line is in no block as it stands.
struct SkippedBlocks {
    std::vector<std::string> some, all;
};

bool holds(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The check of one tool over command lines; when some lines could not be checked while others
// were, a second entry says so for the same blocks, so they never read as wholly passed.
// `failing`: the keys of the blocks whose own lines failed, when each failed line was found in a
// block; the other blocks then pass on their own. Where the skipped lines were found, only their
// blocks are named as checked in part, and a block none of whose lines ran does not pass.
void commandCheck(Report& report, const std::string& tool,
                  const std::vector<const ToolOutcome*>& lines,
                  const std::vector<std::string>& messages, std::vector<std::string> problems,
                  const std::string& separator, std::vector<std::string> codes,
                  const std::vector<std::string>& failing = {}, const SkippedBlocks& skipped = {}) {
    std::optional<std::string> reason = uncheckedReason(lines);
    const bool ok = problems.empty();
    const std::vector<std::string> all = codes;
    if (!reason)
        std::erase_if(codes, [&](const std::string& key) { return holds(skipped.all, key); });
    std::vector<std::string> passing;
    for (const std::string& code : codes)
        if (!holds(failing, code)) passing.push_back(code);
    if (!ok && !reason && !failing.empty() && !passing.empty()) {
        report.checks.push_back({tool, false, joined(messages, separator), reason, false,
                                 std::move(problems), failing});
        report.checks.push_back({tool, true, "", std::nullopt, false, {}, passing});
    } else {
        report.checks.push_back(
            {tool, ok, joined(messages, separator), reason, false, std::move(problems), codes});
    }
    if (reason) return;
    if (auto partly = partlyUnchecked(lines))
        report.checks.push_back({std::string(partialTool),
                                 false,
                                 "",
                                 partly,
                                 false,
                                 {},
                                 skipped.some.empty() ? all : skipped.some});
}

// The keys of the blocks (shell bodies, then workflows) whose own command lines hold each of the
// failed lines; empty when some failed line is in none of them as it stands (its words came from
// variables of another block), so that the failure stays with every block of the check.
std::vector<std::string> blocksHolding(const std::vector<Shell::Words>& failed,
                                       const std::vector<std::string>& bodies, Graders& graders) {
    if (failed.empty()) return {};  // most checks: no block's lines need reading again
    std::vector<std::pair<std::string, std::vector<Shell::Words>>> blocks;
    for (const std::string& body : bodies) blocks.emplace_back(body, Shell::commands(body));
    for (const CodeAnswer::Workflow& workflow : graders.workflows()) {
        std::vector<Shell::Words> lines;
        for (std::vector<Shell::Words>& step : CodeAnswer::runCommands(workflow.doc))
            lines.insert(lines.end(), step.begin(), step.end());
        blocks.emplace_back(workflow.text, std::move(lines));
    }
    std::vector<std::string> result;
    for (const Shell::Words& line : failed) {
        bool found = false;
        for (const auto& [text, lines] : blocks) {
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) continue;
            found = true;
            if (std::find(result.begin(), result.end(), text) == result.end())
                result.push_back(text);
        }
        if (!found) return {};
    }
    return keys(result);
}

// Where a tool's skipped lines are, given its lines that were checked (see SkippedBlocks).
SkippedBlocks skippedBlocks(const std::vector<Shell::Words>& skipped,
                            const std::vector<Shell::Words>& checked,
                            const std::vector<std::string>& bodies, Graders& graders) {
    SkippedBlocks blocks;
    if (skipped.empty()) return blocks;
    blocks.some = blocksHolding(skipped, bodies, graders);
    const std::vector<std::string> ran = blocksHolding(checked, bodies, graders);
    if (blocks.some.empty() || (!checked.empty() && ran.empty())) return blocks;
    for (const std::string& key : blocks.some)
        if (!holds(ran, key)) blocks.all.push_back(key);
    return blocks;
}

std::vector<std::string> plainProblems(const ToolOutcome& outcome, const std::string& prefix) {
    if (outcome.ok || outcome.unavailable) return {};
    return {prefix + outcome.message};
}

void awsCheck(Report& report, const std::vector<AwsChecked>& outcomes,
              const std::vector<std::string>& codes, const Hint& hint, Graders& graders) {
    if (outcomes.empty()) return;
    std::vector<Shell::Words> failed, skipped, checked;
    std::vector<std::string> messages;
    std::vector<std::string> problems;
    std::vector<const ToolOutcome*> lines;
    std::vector<std::string> blocks = codes;
    for (const AwsChecked& entry : outcomes) {
        lines.push_back(&entry.outcome);
        if (!entry.outcome.unavailable)
            for (const std::string& input : entry.inputs)
                if (std::find(blocks.begin(), blocks.end(), input) == blocks.end())
                    blocks.push_back(input);
        (entry.outcome.unavailable ? skipped : checked).push_back(entry.command.argv);
        if (entry.outcome.ok || entry.outcome.unavailable) continue;
        failed.push_back(entry.command.argv);
        std::string command = Shell::shown(entry.command.argv);
        std::string condensed = cleanCli(entry.outcome.message);
        messages.push_back("`" + command + "`\n" + condensed);
        problems.push_back("`" + command + "` → AWS CLI 오류: " + condensed +
                           (hint ? hint(entry.command.argv) : ""));
    }
    // A failed command's input file fails with it.
    std::vector<std::string> failing = blocksHolding(failed, codes, graders);
    if (!failing.empty())
        for (const AwsChecked& entry : outcomes)
            if (!entry.outcome.ok && !entry.outcome.unavailable)
                for (const std::string& key : keys(entry.inputs)) failing.push_back(key);
    commandCheck(report, "AWS CLI", lines, messages, std::move(problems), "\n\n", keys(blocks),
                 failing, skippedBlocks(skipped, checked, codes, graders));
}

void terraformBranch(Report& report, Graders& graders) {
    if (pyStrip(joined(graders.answer().hclBlocks(), "\n")).empty()) {
        report.missing.push_back(missingTerraform.shown);
        return;
    }
    const ToolOutcome& outcome = graders.tfValidate();
    std::vector<std::string> problems;
    bool warning = false;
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

bool hasManifests(Graders& graders) {
    return !pyStrip(joined(graders.manifests(), "\n")).empty();
}

// The check of a tool over several files. When the tool says which files hold its problems, the
// others pass on their own; files it could not judge are not checked, named by what they hold.
void fileCheck(Report& report, const std::string& tool, const ToolOutcome& outcome,
               std::vector<std::string> problems, const std::vector<std::string>& bodies) {
    auto without = [](std::vector<std::string> texts, const std::vector<std::string>& gone) {
        std::erase_if(texts, [&](const std::string& text) {
            return std::find(gone.begin(), gone.end(), text) != gone.end();
        });
        return texts;
    };
    std::vector<std::string> unjudged;
    for (const ToolOutcome::Unjudged& entry : outcome.unjudged) unjudged.push_back(entry.text);
    const std::vector<std::string> judged = without(bodies, unjudged);
    if (!outcome.ok && !outcome.unavailable && !outcome.failing.empty()) {
        report.checks.push_back({tool, false, outcome.message, std::nullopt, false,
                                 std::move(problems), keys(outcome.failing), outcome.errors});
        if (auto passing = without(judged, outcome.failing); !passing.empty())
            report.checks.push_back({tool, true, "", std::nullopt, false, {}, keys(passing)});
    } else {
        report.checks.push_back({tool, outcome.ok, outcome.message, outcome.unavailable, false,
                                 std::move(problems), keys(judged), outcome.errors});
    }
    for (const ToolOutcome::Unjudged& entry : outcome.unjudged)
        report.checks.push_back(
            {entry.what, false, "", entry.reason, false, {}, keys({entry.text})});
}

void kubeconformCheck(Report& report, Graders& graders) {
    const ToolOutcome& outcome = graders.kubeconform();
    std::vector<std::string> problems;
    if (!outcome.ok && !outcome.unavailable)
        problems.push_back("kubeconform(Kubernetes 1.34, strict) 실패:\n" +
                           py(outcome.message, 1500));
    fileCheck(report, "kubeconform", outcome, std::move(problems), graders.manifests());
}

void helmCheck(Report& report, Graders& graders) {
    const CodeAnswer& answer = graders.answer();
    const std::vector<HelmChecked>& helm = graders.helmChecked();
    if (helm.empty()) return;
    std::vector<std::string> messages;
    std::vector<std::string> problems;
    std::vector<const ToolOutcome*> lines;
    std::vector<Shell::Words> failed, skipped, checked;
    for (const HelmChecked& entry : helm) {
        lines.push_back(&entry.outcome);
        (entry.outcome.unavailable ? skipped : checked).push_back(entry.argv);
        if (entry.outcome.ok || entry.outcome.unavailable) continue;
        failed.push_back(entry.argv);
        std::string command = py(joined(entry.argv, " "), 160);
        messages.push_back("`" + command + "`: " + entry.outcome.message);
        problems.push_back("`" + command + "` → helm 명령 확인 실패: " + entry.outcome.message);
    }
    const std::vector<std::string> blocks = shellBlocksUsing(answer, "helm", 1);
    commandCheck(report, "helm", lines, messages, std::move(problems), "\n", keys(blocks),
                 blocksHolding(failed, blocks, graders),
                 skippedBlocks(skipped, checked, blocks, graders));
}

void kubernetesBranch(Report& report, Graders& graders) {
    if (hasManifests(graders))
        kubeconformCheck(report, graders);
    else if (graders.answer().commands().empty())
        report.missing.push_back(missingKubernetes.shown);
    helmCheck(report, graders);
}

void awsBranch(Report& report, Graders& graders, const Hint& hint) {
    if (graders.answer().aws().empty()) {
        report.missing.push_back(missingAws.shown);
        return;
    }
    awsCheck(report, graders.awsChecked(), shellBlocksUsing(graders.answer(), "aws", 2), hint,
             graders);
}

// Workflows, Compose files and Dockerfiles, each kind with its own tool.
void cicdFiles(Report& report, Graders& graders) {
    auto artefact = [&](const char* tool, const ToolOutcome& outcome, const std::string& prefix,
                        const std::vector<std::string>& bodies) {
        fileCheck(report, tool, outcome, plainProblems(outcome, prefix), bodies);
    };
    if (!graders.workflows().empty()) {
        std::vector<std::string> texts;
        for (const auto& workflow : graders.workflows()) texts.push_back(workflow.text);
        artefact("actionlint", graders.actionlint(), "actionlint 실패:\n", texts);
    }
    if (!graders.composeFiles().empty()) {
        std::vector<std::string> texts;
        for (const auto& file : graders.composeFiles()) texts.push_back(file.text);
        artefact("docker compose config", graders.composeConfig(), "docker compose config 실패:\n",
                 texts);
    }
    if (!graders.dockerfiles().empty())
        artefact("hadolint", graders.hadolint(), "hadolint 오류(error 수준):\n",
                 graders.dockerfiles());
}

bool hasCicdFiles(Graders& graders) {
    return !graders.workflows().empty() || !graders.composeFiles().empty() ||
           !graders.dockerfiles().empty();
}

// The gh and docker command lines of every script, then (with `aws`) its aws lines.
void cicdCommands(Report& report, Graders& graders, const Hint& hint, bool aws) {
    const std::vector<std::string> bodies = shellBodies(graders.answer());
    const std::vector<CicdChecked>& checked = graders.commandChecked();
    for (const std::string kind : {"gh", "docker"}) {
        std::vector<const CicdChecked*> entries;
        for (const CicdChecked& entry : checked)
            if (entry.kind == kind) entries.push_back(&entry);
        if (entries.empty()) continue;
        std::vector<std::string> messages;
        std::vector<std::string> problems;
        std::vector<const ToolOutcome*> lines;
        std::vector<Shell::Words> failed, skipped, checked;
        for (const CicdChecked* entry : entries) {
            lines.push_back(&entry->outcome);
            (entry->outcome.unavailable ? skipped : checked).push_back(entry->argv);
            if (entry->outcome.ok || entry->outcome.unavailable) continue;
            failed.push_back(entry->argv);
            messages.push_back(entry->outcome.message);
            problems.push_back(kind + " 명령 확인 실패: " + entry->outcome.message);
        }
        const std::vector<std::string> blocks = blocksUsing(kind, bodies, graders);
        commandCheck(report, kind, lines, messages, std::move(problems), "\n", keys(blocks),
                     blocksHolding(failed, bodies, graders),
                     skippedBlocks(skipped, checked, bodies, graders));
    }
    if (aws)
        awsCheck(report, graders.cicdAwsChecked(), blocksUsing("aws", bodies, graders), hint,
                 graders);
}

void cicdBranch(Report& report, Graders& graders, const Hint& hint) {
    cicdFiles(report, graders);
    cicdCommands(report, graders, hint, true);
}

// Code of other kinds than the domain's is checked by its own tool too: a gh answer's Terraform
// block, a Terraform answer's workflow or deploy script, a manifest answer's aws lines are never
// left unchecked behind the domain's verdict.
void otherKinds(Report& report, Graders& graders, const std::string& domain, const Hint& hint) {
    const bool terraform = domain == "terraform";
    const bool k8s = domain == "k8s";
    const bool awscli = domain == "awscli";
    const bool cicd = !terraform && !k8s && !awscli;
    if (!terraform && !pyStrip(graders.answer().hcl()).empty()) terraformBranch(report, graders);
    if (!cicd && hasCicdFiles(graders)) cicdFiles(report, graders);
    if (!k8s && hasManifests(graders)) kubeconformCheck(report, graders);
    // Command lines: the CI/CD branch checks gh, docker and aws lines, the AWS CLI branch aws
    // lines, the Kubernetes branch helm lines; each of the others here.
    if (!cicd) cicdCommands(report, graders, hint, !awscli);
    if (!k8s) helmCheck(report, graders);
}

// The reason a block no check covered is left unchecked, and what to call it in the verdict when
// a tool of this product is for its kind.
Unchecked uncheckedBlock(const CodeAnswer& answer, const CodeAnswer::Block& block) {
    if (auto yaml = answer.uncheckedYaml(block)) return {block.key(), yaml->reason, yaml->what};
    if (CodeAnswer::isTfLang(block.lang)) return {block.key(), notConfigurationReason, "HCL"};
    return {block.key(), CodeAnswer::isShLang(block.lang) ? notRunReason : notCheckedReason};
}

// The checks' block keys as the answer shows its blocks: an indented block was checked without
// its indent, but the page knows it by its text as shown.
// A manifest checked from a shell block's here-doc counts for that block.
void shownKeys(Report& report, const CodeAnswer& answer) {
    std::map<std::string, std::vector<std::string>> shown;
    auto add = [&](const std::string& checked, const std::string& key) {
        std::vector<std::string>& keys = shown[AnswerText::codeKey(checked)];
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    for (const auto& block : answer.blocks())
        if (!block.shown.empty()) add(block.body, block.key());
    for (const CodeAnswer::Embedded& manifest : answer.heredocManifests())
        add(manifest.text, manifest.key);
    if (shown.empty()) return;
    for (Check& check : report.checks) {
        std::vector<std::string> codes;
        for (const std::string& code : check.codes) {
            auto it = shown.find(code);
            if (it == shown.end()) {
                codes.push_back(code);
                continue;
            }
            // A key given by a block that is not indented stays too.
            if (std::any_of(answer.blocks().begin(), answer.blocks().end(), [&](const auto& b) {
                    return b.shown.empty() && AnswerText::codeKey(b.body) == code;
                }))
                codes.push_back(code);
            codes.insert(codes.end(), it->second.begin(), it->second.end());
        }
        check.codes = std::move(codes);
    }
}

// Lines left out by the per-block limit: the blocks of the command checks were checked in part.
void reportCut(Report& report) {
    std::vector<std::string> codes;
    for (const Check& check : report.checks)
        if (const CheckTable::Row* row = CheckTable::row(check.tool);
            row && row->takes == CheckTable::Takes::commandLines)
            for (const std::string& code : check.codes)
                if (std::find(codes.begin(), codes.end(), code) == codes.end())
                    codes.push_back(code);
    report.checks.push_back({std::string(partialTool),
                             false,
                             "",
                             std::string(Graders::tooManyCommands),
                             false,
                             {},
                             codes});
}

// Whether the first word can name a program: a here-doc's end word (EOF) or an option left by a
// prefix the reader skipped (sudo -E) cannot.
bool namesProgram(const std::string& word) {
    return !word.empty() && word.front() != '-' &&
           std::any_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The programs of the script's lines that no check here is for and that are more than plumbing,
// once each in order.
std::vector<std::string> programsNoCheckIsFor(const std::string& script) {
    std::vector<std::string> programs;
    for (const Shell::Words& words : Shell::commands(script)) {
        if (words.empty() || CheckTable::lineCheck(words) || !namesProgram(words.front()) ||
            CheckTable::isPlumbing(words.front()))
            continue;
        // A line of a checked program too short for its check (`aws` alone) is no line of it.
        if (CheckTable::ofProgram(words.front())) continue;
        if (!holds(programs, words.front())) programs.push_back(words.front());
    }
    return programs;
}

// The command lines of programs no check here is for (kubectl, terraform's own CLI …) in the
// answer's scripts are not checked: a block a check covered is checked in part, any other is
// not checked; both are named in the label by the one rule for command lines ("일부 명령").
void linesNoCheckIsFor(Report& report, const CodeAnswer& answer) {
    std::vector<std::string> covered;
    for (const Check& check : report.checks)
        covered.insert(covered.end(), check.codes.begin(), check.codes.end());
    for (const CodeAnswer::Block& block : answer.blocks()) {
        if (!CodeAnswer::isShLang(block.lang) &&
            !(block.lang.empty() && CodeAnswer::looksLikeCommands(block.body)))
            continue;
        const std::vector<std::string> programs = programsNoCheckIsFor(block.body);
        const std::string key = block.key();
        if (programs.empty() || key.empty()) continue;
        const std::string reason = std::string(noCheckFor) + "(" + joined(programs, ", ") + ")";
        if (holds(covered, key))
            report.checks.push_back(
                {std::string(partialTool), false, "", reason, false, {}, {key}});
        else if (std::none_of(report.unchecked.begin(), report.unchecked.end(),
                              [&](const Unchecked& u) { return u.code == key; }))
            report.unchecked.push_back({key, reason, std::string(partialTool)});
    }
}

// The block left open at the answer's end, unless a check covers code shown the same way.
void markUnfinished(Report& report, const std::string& answer, Ending ending) {
    const auto open = AnswerText::openCode(answer);
    const std::string key = open ? AnswerText::codeKey(open->text) : std::string();
    if (key.empty()) return;
    for (const Check& check : report.checks)
        if (std::find(check.codes.begin(), check.codes.end(), key) != check.codes.end()) return;
    report.unfinished = ending == Ending::cut ? Unchecked{key, cutReason, cutWhat}
                                              : Unchecked{key, unclosedReason, unclosedWhat};
    const auto same = [&](const Unchecked& u) { return u.code == key; };
    std::erase_if(report.unchecked, same);
    report.unchecked.insert(report.unchecked.begin(), *report.unfinished);
}

int rank(const VerifyResult& verdict) {
    switch (verdict.kind()) {
        case VerifyResult::Kind::notVerified:
            return 1;
        case VerifyResult::Kind::passed:
        case VerifyResult::Kind::fixedAndPassed:
            return 2;
        case VerifyResult::Kind::warning:
            return 3;
        case VerifyResult::Kind::failed:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

std::int64_t Check::errorCount() const {
    if (errors > 0) return errors;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(problems.size()));
}

std::vector<Check> Report::ran() const {
    std::vector<Check> result;
    for (const Check& check : checks)
        if (!check.unavailable) result.push_back(check);
    return result;
}

std::vector<std::string> Report::problems() const {
    std::vector<std::string> result;
    for (const Check& check : ran())
        result.insert(result.end(), check.problems.begin(), check.problems.end());
    return result;
}

std::string Report::toolNames() const {
    std::vector<std::string> names;
    for (const Check& check : ran())
        if (std::find(names.begin(), names.end(), check.tool) == names.end())
            names.push_back(check.tool);
    return joined(names, " · ");
}

std::string Report::uncheckedTools() const {
    std::vector<std::string> names;
    auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    for (const Check& check : checks)
        if (check.unavailable) add(check.tool);
    for (const Unchecked& entry : unchecked) add(entry.what);
    return joined(names, " · ");
}

std::vector<std::string> Report::gaps() const {
    std::vector<std::string> result;
    for (const Check& check : checks)
        if (check.unavailable &&
            std::find(result.begin(), result.end(), *check.unavailable) == result.end())
            result.push_back(*check.unavailable);
    return result;
}

Report report(const std::string& answer, const std::string& domain, const Hint& hint,
              const ToolSetup& setup, std::stop_token stop, Ending ending) {
    const auto start = std::chrono::steady_clock::now();
    const ToolRunner::CancelScope cancel(std::move(stop));
    Report result;
    // The work folder goes with the graders when this scope ends, also on an exception.
    Graders graders(CodeAnswer(answer), setup);
    try {
        if (domain == "terraform")
            terraformBranch(result, graders);
        else if (domain == "k8s")
            kubernetesBranch(result, graders);
        else if (domain == "awscli")
            awsBranch(result, graders, hint);
        else
            cicdBranch(result, graders, hint);
        otherKinds(result, graders, domain, hint);
    } catch (const std::exception&) {
        // Checks yield outcomes; anything else (a cancel, out of memory) leaves the checks made
        // so far.
    }
    if (graders.commandsCut()) reportCut(result);
    shownKeys(result, graders.answer());
    linesNoCheckIsFor(result, graders.answer());
    std::vector<std::string> covered;
    for (const Check& check : result.checks)
        covered.insert(covered.end(), check.codes.begin(), check.codes.end());
    for (const auto& block : graders.answer().blocks()) {
        std::string key = block.key();
        if (key.empty() || std::find(covered.begin(), covered.end(), key) != covered.end())
            continue;
        bool listed = std::any_of(result.unchecked.begin(), result.unchecked.end(),
                                  [&](const Unchecked& u) { return u.code == key; });
        if (listed) continue;
        result.unchecked.push_back(uncheckedBlock(graders.answer(), block));
    }
    markUnfinished(result, answer, ending);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    graders.cleanUp();
    return result;
}

std::optional<VerifyResult> result(const Report& report, std::int64_t fixes) {
    const std::vector<Check> ran = report.ran();
    std::vector<std::string> tools;
    std::vector<std::string> messages;
    std::int64_t errors = 0;
    for (const Check& check : ran) {
        if (check.ok) continue;
        if (std::find(tools.begin(), tools.end(), check.tool) == tools.end())
            tools.push_back(check.tool);
        messages.push_back(check.message);
        errors += check.errorCount();
    }
    if (!messages.empty())
        return VerifyResult::failed(joined(tools, " · "), joined(messages, "\n\n"), errors);
    const std::string unchecked = report.uncheckedTools();
    for (const Check& check : ran)
        if (check.warning) return VerifyResult::warning(check.tool, check.message, unchecked);
    if (!ran.empty())
        return fixes > 0 ? VerifyResult::fixedAndPassed(report.toolNames(), fixes, unchecked)
                         : VerifyResult::passed(report.toolNames(), unchecked);
    if (auto gaps = report.gaps(); !gaps.empty()) return VerifyResult::notVerified(gaps.front());
    if (!report.unchecked.empty())
        return VerifyResult::notVerified(report.unchecked.front().reason);
    if (!report.missing.empty()) return VerifyResult::notVerified(nothingToCheck);
    return std::nullopt;
}

namespace {

// What one block was given by the checks that cover it.
struct BlockVerdict {
    std::optional<VerifyResult> ran;     // the worst verdict of a check that ran
    std::optional<std::string> gap;      // the first reason of a check that could not run
    std::vector<std::string> unchecked;  // the names of the checks that could not run
};

// A block whose own check could not run shows what did pass, with the rest named as unchecked.
VerifyResult blockVerdict(const BlockVerdict& block) {
    if (!block.ran) return VerifyResult::notVerified(block.gap.value_or(""));
    const std::string unchecked = joined(block.unchecked, " · ");
    if (unchecked.empty()) return *block.ran;
    if (const auto* v = block.ran->get<VerifyResult::Passed>())
        return VerifyResult::passed(v->tool, unchecked);
    if (const auto* v = block.ran->get<VerifyResult::FixedAndPassed>())
        return VerifyResult::fixedAndPassed(v->tool, v->fixes, unchecked);
    if (const auto* v = block.ran->get<VerifyResult::Warning>())
        return VerifyResult::warning(v->tool, v->message, unchecked);
    return *block.ran;
}

}  // namespace

std::vector<CodeCheck> blockResults(const Report& report, std::int64_t fixes,
                                    const std::set<std::string>& passedBefore) {
    std::vector<std::string> order;
    std::map<std::string, BlockVerdict> blocks;
    for (const Check& check : report.checks) {
        for (const std::string& key : check.codes) {
            auto [it, added] = blocks.try_emplace(key);
            if (added) order.push_back(key);
            BlockVerdict& block = it->second;
            if (check.unavailable) {
                if (!block.gap) block.gap = check.unavailable;
                if (std::find(block.unchecked.begin(), block.unchecked.end(), check.tool) ==
                    block.unchecked.end())
                    block.unchecked.push_back(check.tool);
                continue;
            }
            VerifyResult verdict =
                !check.ok ? VerifyResult::failed(check.tool, check.message, check.errorCount())
                : check.warning ? VerifyResult::warning(check.tool, check.message)
                : fixes > 0 && !passedBefore.contains(key)
                    ? VerifyResult::fixedAndPassed(check.tool, fixes)
                    : VerifyResult::passed(check.tool);
            if (!block.ran || rank(verdict) > rank(*block.ran)) block.ran = std::move(verdict);
        }
    }
    std::vector<CodeCheck> result;
    for (const std::string& key : order) result.push_back({key, blockVerdict(blocks.at(key))});
    for (const Unchecked& entry : report.unchecked)
        if (!blocks.contains(entry.code)) {
            blocks.try_emplace(entry.code);
            result.push_back({entry.code, VerifyResult::notVerified(entry.reason)});
        }
    return result;
}

std::set<std::string> passedBlocks(const Report& report) {
    std::set<std::string> passed;
    for (const CodeCheck& block : blockResults(report, 0))
        if (block.result.get<VerifyResult::Passed>()) passed.insert(block.code);
    return passed;
}

namespace {

// The domain whose rows of the table are a domain's own: any domain but three is CI/CD.
std::string_view ownDomain(const std::string& domain) {
    return domain == "terraform" || domain == "k8s" || domain == "awscli"
               ? std::string_view(domain)
               : std::string_view("cicd");
}

}  // namespace

std::string toolsFor(const std::string& domain) {
    const std::string_view own = ownDomain(domain);
    std::vector<std::string> names;
    for (const CheckTable::Row& row : CheckTable::rows())
        if (row.namedForDomain && row.domains.front() == own) names.emplace_back(row.name);
    return joined(names, " · ");
}

std::string toolsFor(const std::string& answer, const std::string& domain) {
    const CodeAnswer code(answer);
    // Each kind read once, only when asked.
    std::optional<std::vector<Shell::Words>> commands, cicdCommands;
    auto present = [&](const CheckTable::Row& row) {
        using enum CheckTable::Takes;
        switch (row.takes) {
            case hcl:
                return !pyStrip(code.hcl()).empty();
            case workflows:
                return !code.workflows().empty();
            case composeFiles:
                return !code.composeFiles().empty();
            case dockerfiles:
                return !code.dockerfiles().empty();
            case manifests:
                return !pyStrip(joined(code.manifestBlocks(), "\n")).empty();
            case commandLines:
                break;
        }
        // helm lines are read from the shell blocks, the others from every CI/CD script too.
        auto& lines = row.name == "helm" ? commands : cicdCommands;
        if (!lines) lines = row.name == "helm" ? code.commands() : code.cicdCommands();
        if (row.name == "AWS CLI" && domain == "awscli" && !code.aws().empty()) return true;
        return usesTool(*lines, std::string(row.programs.front()));
    };
    std::vector<std::string> names;
    for (const CheckTable::Row* row : CheckTable::inOrder(ownDomain(domain)))
        if (present(*row)) names.emplace_back(row->name);
    return names.empty() ? toolsFor(domain) : joined(names, " · ");
}

std::optional<std::string> domain(const std::string& code) {
    CodeAnswer answer(code);
    if (!answer.hcl().empty()) return "terraform";
    if (!answer.workflows().empty() || !answer.composeFiles().empty() ||
        !answer.dockerfiles().empty())
        return "cicd";
    if (!answer.manifestBlocks().empty()) return "k8s";
    // Command lines: docker and gh are checked with the CI/CD tools (which also run aws lines).
    const std::vector<Shell::Words> cicd = answer.cicdCommands();
    if (usesTool(cicd, "docker") || usesTool(cicd, "gh")) return "cicd";
    const std::vector<Shell::Words> commands = answer.commands();
    if (usesTool(commands, "helm") || usesTool(commands, "kubectl")) return "k8s";
    if (!answer.aws().empty()) return "awscli";
    // Code no tool is for (other YAML, say) still gets its reason per block from the branch that
    // needs nothing.
    if (!answer.yamlText().empty()) return "cicd";
    return std::nullopt;
}

std::optional<TfProblem> tfProblem(const ToolOutcome& outcome) {
    std::string cleaned = cleanTerraform(outcome.message);
    if (!outcome.ok) return TfProblem{"terraform validate 실패:\n" + cleaned, false};
    if (lowercased(cleaned).find("warning") != std::string::npos)
        return TfProblem{
            "terraform validate 경고(사용 중단된 인수 등, 권장 방식으로 바꿀 것):\n" + cleaned,
            true};
    return std::nullopt;
}

std::string cleanCli(const std::string& text) {
    std::vector<std::string> kept;
    for (const std::string& line : pyLines(text)) {
        // Version 1 prints a note about version 2 after "usage: \r" on every error.
        if (pyStrip(line).empty() || line.starts_with("usage:") ||
            line.starts_with("Note: AWS CLI version 2") || line.starts_with("To see help") ||
            line.starts_with("  aws help") || line.starts_with("  aws <command>"))
            continue;
        kept.push_back(pyStrip(line));
    }
    return py(joined(kept, " "), 500);
}

std::vector<std::string> keys(const std::vector<std::string>& bodies) {
    std::vector<std::string> result;
    for (const std::string& body : bodies) result.push_back(AnswerText::codeKey(body));
    return result;
}

std::vector<std::string> check(const std::string& answer, const std::string& domain,
                               const Hint& hint, const ToolSetup& setup) {
    Graders graders(CodeAnswer(answer), setup);
    std::vector<std::string> problems;
    if (domain == "terraform") {
        if (pyStrip(joined(graders.answer().hclBlocks(), "\n")).empty())
            problems.push_back(missingTerraform.prompt);
        else if (auto problem = tfProblem(graders.tfValidate()))
            problems.push_back(problem->text);
    } else if (domain == "k8s") {
        if (hasManifests(graders)) {
            const ToolOutcome& outcome = graders.kubeconform();
            if (!outcome.ok)
                problems.push_back("kubeconform(Kubernetes 1.34, strict) 실패:\n" +
                                   py(outcome.message, 1500));
        } else if (graders.answer().commands().empty()) {
            problems.push_back(missingKubernetes.prompt);
        }
        for (const HelmChecked& entry : graders.helmChecked())
            if (!entry.outcome.ok && !entry.outcome.unavailable)
                problems.push_back("`" + py(joined(entry.argv, " "), 160) +
                                   "` → helm 명령 확인 실패: " + entry.outcome.message);
    } else if (domain == "awscli") {
        if (graders.answer().aws().empty()) problems.push_back(missingAws.prompt);
        for (const AwsChecked& entry : graders.awsChecked())
            if (!entry.outcome.ok && !entry.outcome.unavailable)
                problems.push_back("`" + Shell::shown(entry.command.argv) +
                                   "` → AWS CLI 오류: " + cleanCli(entry.outcome.message) +
                                   (hint ? hint(entry.command.argv) : ""));
    }
    graders.cleanUp();
    return problems;
}

std::string repairPrompt(const std::vector<std::string>& problems) {
    std::vector<std::string> items;
    for (const std::string& problem : problems) items.push_back("- " + problem);
    return "방금 답의 코드를 실제 도구로 검사했더니 아래 문제가 나왔다.\n\n" +
           joined(items, "\n\n") +
           "\n\n문제를 고친 전체 답을 다시 써라. 질문의 요구 사항은 그대로 지키고, 고친 코드는 "
           "코드 "
           "블록에 빠짐없이 넣는다. " +
           "코드에서 쓰는 변수·리소스는 모두 같은 코드 안에서 선언한다.";
}

}  // namespace kovari::InfraVerify

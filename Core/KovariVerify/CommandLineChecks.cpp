// The checks of command lines, one row of the check table each: aws lines run against a dead
// endpoint, gh, docker and helm lines against the tools' help. A check of several lines passes
// only when a line was really checked, and names the lines that were not.
#include "KovariKit/Text.hpp"
#include "KovariVerify/InfraChecks.hpp"

namespace kovari::InfraVerify {
namespace detail {

// Whether a line of the commands is one the program's check takes (docker-compose's for docker),
// or for a program no check is for (kubectl), whether a line runs it.
bool usesTool(const std::vector<Shell::Words>& commands, const std::string& program) {
    const CheckTable::Row* row = CheckTable::ofProgram(program);
    for (const Shell::Words& words : commands)
        if (row ? CheckTable::lineCheck(words) == row : !words.empty() && words.front() == program)
            return true;
    return false;
}

bool holds(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

namespace {

// Bodies of shell or unlabelled blocks with a line of the tool that its check takes.
std::vector<std::string> shellBlocksUsing(const CodeAnswer& answer, const std::string& tool) {
    std::vector<std::string> result;
    for (const auto& block : answer.blocks()) {
        if (!CodeAnswer::isShLang(block.lang) && !block.lang.empty()) continue;
        for (const Shell::Words& words : Shell::commands(block.body))
            if (CheckTable::isLineOf(words, tool)) {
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
                           (hint ? hint(entry.command.withoutGlobals()) : ""));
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
    const std::vector<std::string> blocks = shellBlocksUsing(answer, "helm");
    commandCheck(report, "helm", lines, messages, std::move(problems), "\n", keys(blocks),
                 blocksHolding(failed, blocks, graders),
                 skippedBlocks(skipped, checked, blocks, graders));
}

// The aws lines of an AWS CLI answer, its shell blocks read as one script; such an answer without
// them lacks its code.
void awsAnswerCheck(Report& report, Graders& graders, const Hint& hint) {
    if (graders.answer().aws().empty()) {
        report.missing.push_back(missingAws);
        return;
    }
    awsCheck(report, graders.awsChecked(), shellBlocksUsing(graders.answer(), "aws"), hint,
             graders);
}

// The gh or docker command lines of every script.
void kindCheck(Report& report, Graders& graders, const std::string& kind) {
    const std::vector<std::string> bodies = shellBodies(graders.answer());
    std::vector<const CicdChecked*> entries;
    for (const CicdChecked& entry : graders.commandChecked())
        if (entry.kind == kind) entries.push_back(&entry);
    if (entries.empty()) return;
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

void planHelm(const CheckTable::Row&, const Checking& run) {
    run.graders.planHelmChecked();
}
void judgeHelm(const CheckTable::Row&, const Checking& run) {
    helmCheck(run.report, run.graders);
}
// helm lines are read from the shell blocks.
bool hasHelmLines(const CheckTable::Row& row, Lookahead& answer) {
    return usesTool(answer.commands(), std::string(row.programs.front()));
}

// Whether a workflow's run steps hold an aws line.
bool workflowRunsAws(const std::vector<CodeAnswer::Workflow>& workflows) {
    for (const CodeAnswer::Workflow& workflow : workflows)
        for (const std::vector<Shell::Words>& step : CodeAnswer::runCommands(workflow.doc))
            if (usesTool(step, "aws")) return true;
    return false;
}

// Whether the aws lines checked are an AWS CLI answer's own, its shell blocks read as one script.
// Else they are those of every script, workflows' run steps included, as the CI/CD branch reads
// them: an AWS CLI answer whose aws lines were in a workflow passed as actionlint's alone, its aws
// lines never run.
bool ownAwsLines(std::string_view domain, const std::vector<CodeAnswer::Workflow>& workflows) {
    return domain == "awscli" && !workflowRunsAws(workflows);
}

void planAws(const CheckTable::Row&, const Checking& run) {
    if (ownAwsLines(run.domain, run.graders.workflows()))
        run.graders.planAwsChecked();
    else
        run.graders.planCicdAwsChecked();
}
void judgeAws(const CheckTable::Row&, const Checking& run) {
    Graders& graders = run.graders;
    if (ownAwsLines(run.domain, graders.workflows()))
        awsAnswerCheck(run.report, graders, run.hint);
    else
        awsCheck(run.report, graders.cicdAwsChecked(),
                 blocksUsing("aws", shellBodies(graders.answer()), graders), run.hint, graders);
}
// An AWS CLI answer's judge reads only its shell blocks' aws lines when it reads its own: the
// progress line named AWS CLI for such an answer whose aws lines were all in a workflow, which its
// report never ran.
bool hasAwsLines(const CheckTable::Row& row, Lookahead& answer) {
    if (ownAwsLines(answer.domain(), answer.code().workflows()))
        return !answer.code().aws().empty();
    return usesTool(answer.cicdCommands(), std::string(row.programs.front()));
}

void planHelpLines(const CheckTable::Row&, const Checking& run) {
    run.graders.planCommandChecked();
}
void judgeHelpLines(const CheckTable::Row& row, const Checking& run) {
    kindCheck(run.report, run.graders, std::string(row.programs.front()));
}
// gh and docker lines are read from every script.
bool hasHelpLines(const CheckTable::Row& row, Lookahead& answer) {
    return usesTool(answer.cicdCommands(), std::string(row.programs.front()));
}

}  // namespace

const CheckTable::Steps helpLines = {planHelpLines, judgeHelpLines, hasHelpLines};
const CheckTable::Steps awsLines = {planAws, judgeAws, hasAwsLines};
const CheckTable::Steps helmLines = {planHelm, judgeHelm, hasHelmLines};

const std::vector<Shell::Words>& Lookahead::commands() {
    if (!commands_) commands_ = code_.commands();
    return *commands_;
}

const std::vector<Shell::Words>& Lookahead::cicdCommands() {
    if (!cicdCommands_) cicdCommands_ = code_.cicdCommands();
    return *cicdCommands_;
}

}  // namespace detail
}  // namespace kovari::InfraVerify

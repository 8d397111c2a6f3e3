// InfraVerify's report: every row of the check table run in the domain's order, then the blocks
// no check covered, the lines no check is for and the block left open, each with its reason.
#include <chrono>
#include <map>
#include <utility>

#include "KovariKit/AnswerText.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/InfraChecks.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari::InfraVerify {
namespace {

using detail::holds;
using detail::notRunReason;
using detail::partialTool;
using detail::usesTool;

constexpr const char* notCheckedReason = "이 코드는 검사하지 않아요";
// HCL without a block of configuration (a .tfvars file's values): terraform validate reads none.
constexpr const char* notConfigurationReason =
    "Terraform 설정 블록이 없는 HCL(변수 값 등)은 검사하지 않아요";
// A block left open at the answer's end, and what the verdict calls it beside what passed.
constexpr const char* cutReason = "답이 너무 길어서 끊긴 코드라 검사하지 않았어요";
constexpr const char* cutWhat = "끊긴 코드";
constexpr const char* unclosedReason = "코드 블록이 닫히지 않은 채 답이 끝나서 검사하지 않았어요";
constexpr const char* unclosedWhat = "닫히지 않은 코드";
// Command lines of a shell no reader here reads (cmd, fish …): never failed for its syntax.
constexpr const char* otherShellReason = "이 셸의 명령 줄은 검사하지 않아요";
// Why the lines of programs no check here is for were not checked; the programs follow. It says
// what kind of line this is, not that a tool is missing (terraform's own CLI is never run).
constexpr std::string_view noCheckFor = "이 프로그램의 명령 줄은 검사하지 않아요";

// The reason a block no check covered is left unchecked, and what to call it in the verdict when
// a tool of this product is for its kind.
Unchecked uncheckedBlock(const CodeAnswer& answer, const CodeAnswer::Block& block) {
    if (auto yaml = answer.uncheckedYaml(block)) return {block.key(), yaml->reason, yaml->what};
    if (CodeAnswer::isTfLang(block.lang)) return {block.key(), notConfigurationReason, "HCL"};
    if (CodeAnswer::isOtherShellLang(block.lang) && CodeAnswer::looksLikeCommands(block.body))
        return {block.key(), otherShellReason, std::string(partialTool)};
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

// The block left open at the answer's end, unless a check covers code shown the same way; such a
// block whose last line may have been cut is checked in part (that line never ran).
void markUnfinished(Report& report, const CodeAnswer& code, const std::string& answer,
                    Ending ending) {
    const auto open = AnswerText::openCode(answer);
    const std::string key = open ? AnswerText::codeKey(open->text) : std::string();
    if (key.empty()) return;
    const char* reason = ending == Ending::cut ? cutReason : unclosedReason;
    for (const Check& check : report.checks) {
        if (std::find(check.codes.begin(), check.codes.end(), key) == check.codes.end()) continue;
        if (std::any_of(code.blocks().begin(), code.blocks().end(),
                        [&](const auto& block) { return block.cut && block.key() == key; }))
            report.checks.push_back(
                {std::string(partialTool), false, "", reason, false, {}, {key}});
        return;
    }
    report.unfinished = ending == Ending::cut ? Unchecked{key, cutReason, cutWhat}
                                              : Unchecked{key, unclosedReason, unclosedWhat};
    const auto same = [&](const Unchecked& u) { return u.code == key; };
    std::erase_if(report.unchecked, same);
    report.unchecked.insert(report.unchecked.begin(), *report.unfinished);
}

}  // namespace

Report report(const std::string& answer, const std::string& domain, const Hint& hint,
              const ToolSetup& setup, std::stop_token stop, Ending ending,
              SideBySide::Slots* slots) {
    const auto start = std::chrono::steady_clock::now();
    const ToolRunner::CancelScope cancel(std::move(stop));
    Report result;
    // The work folder goes with the graders when this scope ends, also on an exception.
    Graders graders(CodeAnswer(answer), setup, slots);
    try {
        // Every row of the table, the domain's own first: each kind of code is checked by its own
        // tool whatever the domain, and the domain's own rows say what its answer lacks. The rows'
        // folders, files and counts are made in that order, then every tool run of every row runs
        // side by side, then each row is judged in the same order.
        const std::string_view own = detail::ownDomain(domain);
        const std::vector<const CheckTable::Row*> rows = CheckTable::inOrder(own);
        const detail::Checking run{result, graders, own, hint};
        for (const CheckTable::Row* row : rows) row->steps.plan(*row, run);
        graders.runPlanned();
        for (const CheckTable::Row* row : rows) row->steps.judge(*row, run);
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
    markUnfinished(result, graders.answer(), answer, ending);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    graders.cleanUp();
    return result;
}

namespace detail {

std::string_view ownDomain(const std::string& domain) {
    return domain == "terraform" || domain == "k8s" || domain == "awscli"
               ? std::string_view(domain)
               : std::string_view("cicd");
}

}  // namespace detail

std::string toolsFor(const std::string& domain) {
    const std::string_view own = detail::ownDomain(domain);
    std::vector<std::string> names;
    for (const CheckTable::Row& row : CheckTable::rows())
        if (row.namedForDomain && row.domains().front() == own) names.emplace_back(row.name);
    return joined(names, " · ");
}

std::string toolsFor(const std::string& answer, const std::string& domain) {
    const CodeAnswer code(answer);
    const std::string_view own = detail::ownDomain(domain);
    detail::Lookahead lookahead(code, own);
    std::vector<std::string> names;
    for (const CheckTable::Row* row : CheckTable::inOrder(own))
        if (row->steps.present(*row, lookahead)) names.emplace_back(row->name);
    return joined(names, " · ");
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
    if (std::any_of(answer.blocks().begin(), answer.blocks().end(), CodeAnswer::isYaml))
        return "cicd";
    return std::nullopt;
}

}  // namespace kovari::InfraVerify

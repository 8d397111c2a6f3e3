// InfraVerify's verdicts: the answer's and each block's from a report, the older one-shot problem
// list, and the texts sent to the model for the one rewrite.
#include <map>

#include "KovariKit/AnswerText.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/InfraChecks.hpp"

namespace kovari::InfraVerify {
namespace {

// Turns a finished Report into what is shown and what is sent back to the model. A report's checks
// split on `unavailable`: those without it count as run and decide pass, warning or failure, while
// the others only supply reasons and names of what stayed unchecked. `result` folds the whole
// report into one verdict, and `blockResults` does the same per block key, keeping the worst
// verdict by `rank`. `check` is a separate path that drives Graders directly for one domain and
// returns problem texts, the kind of list `repairPrompt` wraps into a request for a rewrite.
constexpr const char* nothingToCheck = "검사할 코드가 없어요";

// Orders verdicts by severity for `blockResults`, which replaces a block's verdict only on a
// strictly higher rank. Passed and fixedAndPassed share 2, so between those two the earlier
// check's verdict stays.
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

// A positive `errors` count wins; otherwise the listed problems are counted, with a floor of 1 so
// that a failure never reports zero errors. With `errors` 0, three problems give 3 and an empty
// list gives 1.
std::int64_t Check::errorCount() const {
    if (errors > 0) return errors;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(problems.size()));
}

// Returns copies in report order. A check with an `unavailable` reason is left out whatever its
// `ok` says, so callers need not test for it again.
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

// Names are kept once, in the order of their first check, so two runs of the same tool show as one
// name.
std::string Report::toolNames() const {
    std::vector<std::string> names;
    for (const Check& check : ran())
        if (std::find(names.begin(), names.end(), check.tool) == names.end())
            names.push_back(check.tool);
    return joined(names, " · ");
}

// Unavailable checks come first, then the `what` of unchecked blocks. Blocks listed with an empty
// `what` add no name, though their reason still stands in `unchecked`.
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

// Distinct reasons in check order; `result` shows just the first, so the order of the checks
// decides which one the user reads.
std::vector<std::string> Report::gaps() const {
    std::vector<std::string> result;
    for (const Check& check : checks)
        if (check.unavailable &&
            std::find(result.begin(), result.end(), *check.unavailable) == result.end())
            result.push_back(*check.unavailable);
    return result;
}

// The order of the tests is the precedence: failure, warning, pass, then the reasons for checking
// nothing. Failures of several checks merge into one verdict: two failing checks with 2 and 3
// errors give 5, their messages separated by a blank line.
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
    // Computed after the failure return, so a failed verdict carries no unchecked names, while a
    // warning or a pass does.
    const std::string unchecked = report.uncheckedTools();
    // The first check with a warning gives the verdict; messages of later warnings are not merged
    // in.
    for (const Check& check : ran)
        if (check.warning) return VerifyResult::warning(check.tool, check.message, unchecked);
    if (!ran.empty())
        return fixes > 0 ? VerifyResult::fixedAndPassed(report.toolNames(), fixes, unchecked)
                         : VerifyResult::passed(report.toolNames(), unchecked);
    // Reached only when no check ran. A check's own reason goes before a block's, and an empty
    // report with nothing missing ends in nullopt.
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
    // `blockResults` sets `ran` or `gap` for each key it collects, so a block without a verdict
    // has a reason to show.
    if (!block.ran) return VerifyResult::notVerified(block.gap.value_or(""));
    const std::string unchecked = joined(block.unchecked, " · ");
    if (unchecked.empty()) return *block.ran;
    if (const auto* v = block.ran->get<VerifyResult::Passed>())
        return VerifyResult::passed(v->tool, unchecked);
    if (const auto* v = block.ran->get<VerifyResult::FixedAndPassed>())
        return VerifyResult::fixedAndPassed(v->tool, v->fixes, unchecked);
    if (const auto* v = block.ran->get<VerifyResult::Warning>())
        return VerifyResult::warning(v->tool, v->message, unchecked);
    // What is left here is a failure, which keeps its verdict without the unchecked names.
    return *block.ran;
}

}  // namespace

std::vector<CodeCheck> blockResults(const Report& report, std::int64_t fixes,
                                    const std::set<std::string>& passedBefore) {
    // The map sorts by key, so `order` remembers first appearance and the results follow the
    // checks.
    std::vector<std::string> order;
    std::map<std::string, BlockVerdict> blocks;
    for (const Check& check : report.checks) {
        for (const std::string& key : check.codes) {
            auto [it, added] = blocks.try_emplace(key);
            if (added) order.push_back(key);
            BlockVerdict& block = it->second;
            if (check.unavailable) {
                // The first reason stays, while the tool names below accumulate without repeats.
                if (!block.gap) block.gap = check.unavailable;
                if (std::find(block.unchecked.begin(), block.unchecked.end(), check.tool) ==
                    block.unchecked.end())
                    block.unchecked.push_back(check.tool);
                continue;
            }
            // A block in `passedBefore` stays a plain pass even after fixes, since it had passed
            // before them. With `fixes` 1, a passing block outside that set becomes
            // fixedAndPassed.
            VerifyResult verdict =
                !check.ok ? VerifyResult::failed(check.tool, check.message, check.errorCount())
                : check.warning ? VerifyResult::warning(check.tool, check.message)
                : fixes > 0 && !passedBefore.contains(key)
                    ? VerifyResult::fixedAndPassed(check.tool, fixes)
                    : VerifyResult::passed(check.tool);
            // A pass (2) followed by a failure (4) becomes the failure; a later warning (3) does
            // not replace it.
            if (!block.ran || rank(verdict) > rank(*block.ran)) block.ran = std::move(verdict);
        }
    }
    std::vector<CodeCheck> result;
    for (const std::string& key : order) result.push_back({key, blockVerdict(blocks.at(key))});
    for (const Unchecked& entry : report.unchecked)
        if (!blocks.contains(entry.code)) {
            // Marks the code as listed, so a second unchecked entry with the same code adds no
            // second result; the first reason stands.
            blocks.try_emplace(entry.code);
            result.push_back({entry.code, VerifyResult::notVerified(entry.reason)});
        }
    return result;
}

std::set<std::string> passedBlocks(const Report& report) {
    std::set<std::string> passed;
    // With `fixes` 0 no verdict can be fixedAndPassed, so testing for Passed is enough. A block
    // that passed one check while another was unavailable still counts.
    for (const CodeCheck& block : blockResults(report, 0))
        if (block.result.get<VerifyResult::Passed>()) passed.insert(block.code);
    return passed;
}

// Failure is tested first, so the flag is true only for output that succeeded but mentions a
// warning, in upper or lower case. Success without that word gives no problem.
std::optional<TfProblem> tfProblem(const ToolOutcome& outcome) {
    std::string cleaned = detail::cleanTerraform(outcome.message);
    if (!outcome.ok) return TfProblem{"terraform validate 실패:\n" + cleaned, false};
    if (lowercased(cleaned).find("warning") != std::string::npos)
        return TfProblem{
            "terraform validate 경고(사용 중단된 인수 등, 권장 방식으로 바꿀 것):\n" + cleaned,
            true};
    return std::nullopt;
}

std::string cleanCli(const std::string& text) {
    std::vector<std::string> kept;
    // Prefixes are tested on the unstripped line, because the `  aws` patterns need their two
    // leading spaces; stripping happens only for kept lines, which are then joined into one.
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

// One key per body, in the same order and with repeats kept, so positions match the input.
std::vector<std::string> keys(const std::vector<std::string>& bodies) {
    std::vector<std::string> result;
    for (const std::string& body : bodies) result.push_back(AnswerText::codeKey(body));
    return result;
}

std::vector<std::string> check(const std::string& answer, const std::string& domain,
                               const Hint& hint, const ToolSetup& setup) {
    // The graders run a tool on first use, so only the given domain's tools start; a domain not
    // named below gives an empty list.
    Graders graders(CodeAnswer(answer), setup);
    std::vector<std::string> problems;
    // A warning counts as a problem here too, since `tfProblem` returns a text for it.
    if (domain == "terraform") {
        if (pyStrip(joined(graders.answer().hclBlocks(), "\n")).empty())
            problems.push_back(detail::missingTerraform.prompt);
        else if (auto problem = tfProblem(graders.tfValidate()))
            problems.push_back(problem->text);
    } else if (domain == "k8s") {
        if (detail::hasManifests(graders)) {
            const ToolOutcome& outcome = graders.kubeconform();
            if (!outcome.ok)
                problems.push_back("kubeconform(Kubernetes 1.34, strict) 실패:\n" +
                                   py(outcome.message, 1500));
        } else if (graders.answer().commands().empty()) {
            problems.push_back(detail::missingKubernetes.prompt);
        }
        // Helm lines are checked whether or not there are manifests; a line whose check was
        // unavailable is no problem of the answer.
        for (const HelmChecked& entry : graders.helmChecked())
            if (!entry.outcome.ok && !entry.outcome.unavailable)
                problems.push_back("`" + py(joined(entry.argv, " "), 160) +
                                   "` → helm 명령 확인 실패: " + entry.outcome.message);
    } else if (domain == "awscli") {
        if (graders.answer().aws().empty()) problems.push_back(detail::missingAws.prompt);
        for (const AwsChecked& entry : graders.awsChecked())
            if (!entry.outcome.ok && !entry.outcome.unavailable)
                problems.push_back("`" + Shell::shown(entry.command.argv) +
                                   "` → AWS CLI 오류: " + cleanCli(entry.outcome.message) +
                                   (hint ? hint(entry.command.withoutGlobals()) : ""));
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

// InfraVerify: verifies an answer with the tools of its domain into a report, the verdicts per
// answer and per code block, and the repair instruction for the one rewrite.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariKit/Answer.hpp"
#include "KovariVerify/ToolOutcome.hpp"
#include "KovariVerify/ToolSetup.hpp"

namespace kovari::SideBySide {
class Slots;
}

namespace kovari::InfraVerify {

// The outcome of one tool over the code blocks it covers.
struct Check {
    std::string tool;
    bool ok = false;
    std::string message;
    std::optional<std::string> unavailable;
    bool warning = false;
    std::vector<std::string> problems;
    std::vector<std::string> codes;  // keys of the covered code blocks
    std::int64_t errors = 0;         // the tool's own count of errors; 0: one per problem
    bool operator==(const Check&) const = default;

    // The errors a failed check shows: the tool's own count, else its problems, at least one.
    std::int64_t errorCount() const;
};

struct Unchecked {
    std::string code;
    std::string reason;
    // The short name of code that a tool of this product is for but that was left unchecked
    // ("YAML", "Helm 템플릿"): the answer's verdict names it. Empty for code no tool is for.
    std::string what = {};
    bool operator==(const Unchecked&) const = default;
};

struct Report {
    std::vector<Check> checks;
    std::vector<std::string> missing;
    std::vector<Unchecked> unchecked;
    // The block the answer left open at its end: its code may stop anywhere, so it is not checked
    // (it is also among `unchecked`) and the verdict says why, never counting it as the code's
    // fault.
    std::optional<Unchecked> unfinished;
    double seconds = 0;

    // The checks that really ran (no unavailable reason).
    std::vector<Check> ran() const;
    // The problem texts of the checks that ran, in order.
    std::vector<std::string> problems() const;
    // The names of the checks that ran, once each, joined with " · ".
    std::string toolNames() const;
    // The distinct unavailable reasons, in order.
    std::vector<std::string> gaps() const;
    // The names of the checks that could not run, then of the unchecked code a tool is for, once
    // each, joined with " · ".
    std::string uncheckedTools() const;
};

// Gives the knowledge base's hint for a rejected AWS CLI command (starts with a space, or empty).
using Hint = std::function<std::string(const std::vector<std::string>&)>;

inline constexpr int maxRepairs = 1;

// How the answer's text ended: as the model ended it, or cut at the reply's bound. Only the reason
// given for a block left open differs.
enum class Ending { whole, cut };

// Checks the answer's code with every check of the check table (CheckTable), the domain's own
// first ("terraform", "k8s", "awscli", anything else as CI/CD), in a fresh work folder that is
// removed at the end. The tool runs of every check run side by side (at most setup.runsAtOnce at
// once, see SideBySide; each holding one of `slots` when given), the report the same as one run
// after another gives. Blocks its thread while the tools run; never throws. When `stop` is
// requested every running tool is killed at once and no other starts: the report is then partial
// (the caller sees the request on its own token). Several reports may run at once.
Report report(const std::string& answer, const std::string& domain, const Hint& hint,
              const ToolSetup& setup, std::stop_token stop = {}, Ending ending = Ending::whole,
              SideBySide::Slots* slots = nullptr);
std::optional<VerifyResult> result(const Report& report, std::int64_t fixes);
// Each block's verdict. After a rewrite (`fixes` > 0) a passing block reads as fixed unless its
// code is one of `passedBefore`: a block the rewrite kept as it was, which had passed already.
std::vector<CodeCheck> blockResults(const Report& report, std::int64_t fixes,
                                    const std::set<std::string>& passedBefore = {});
// The blocks of a report that passed what ran on them, for blockResults after a rewrite.
std::set<std::string> passedBlocks(const Report& report);
// The tools' progress name for a domain.
std::string toolsFor(const std::string& domain);
// The progress name of the tools that a report on this answer runs, in the report's order; empty
// when it runs none (no progress line names a check that will not run).
std::string toolsFor(const std::string& answer, const std::string& domain);
// The domain that the code of an answer belongs to, or none.
std::optional<std::string> domain(const std::string& code);

struct TfProblem {
    std::string text;
    bool warning = false;
};
std::optional<TfProblem> tfProblem(const ToolOutcome& outcome);
// AWS CLI output condensed to one line without usage noise.
std::string cleanCli(const std::string& text);
std::vector<std::string> keys(const std::vector<std::string>& bodies);
std::string repairPrompt(const std::vector<std::string>& problems);

}  // namespace kovari::InfraVerify

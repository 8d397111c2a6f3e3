// CheckTable: the one table of the checks. Per check: its tool in the catalogue (VerifyTools, which
// gives its domains and the sentence for when it is not installed), what of an answer it takes (a
// kind of block, or the command lines of one program) and its three steps: plan (make its runs
// ready), judge (turn their outcomes into the report's entries) and present (whether an answer
// holds what it takes). The report runs its rows' steps and knows no check by name; the report's
// order, the command lines counted as checked, the label's tools, the progress line and the tools
// shown for a domain are all read from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KovariKit/VerifyTools.hpp"
#include "KovariVerify/Shell.hpp"

namespace kovari::InfraVerify::detail {
struct Checking;
class Lookahead;
}  // namespace kovari::InfraVerify::detail

namespace kovari::CheckTable {

// What a check takes of an answer.
enum class Takes { hcl, workflows, composeFiles, dockerfiles, manifests, commandLines };

struct Row;
// The steps of a check, which the report runs in turn over every row.
struct Steps {
    // Makes ready, without running a tool, what `judge` will ask of the report's graders, so that
    // the tools of every row run side by side (Graders::runPlanned) and each judge then finds its
    // outcomes.
    void (*plan)(const Row&, const InfraVerify::detail::Checking&);
    // Adds its entries to the report when the answer holds what it takes; the domain's own row
    // also records what the answer lacks.
    void (*judge)(const Row&, const InfraVerify::detail::Checking&);
    // Whether the answer holds what it takes, that is whether `judge` will add an entry: the
    // progress line names the row before the report runs.
    bool (*present)(const Row&, InfraVerify::detail::Lookahead&);
};

struct Row {
    std::string_view name;  // as verdicts, steps and labels name it
    std::string_view tool;  // the program of its entry in the catalogue (VerifyTools)
    Takes takes;
    // For command lines: the programs whose lines it takes, and the fewest words of such a line.
    std::vector<std::string_view> programs;
    std::size_t minWords;
    bool namedForDomain;  // named for its domain before an answer is read (the progress line)
    Steps steps;

    // Its tool's entry in the catalogue.
    const VerifyTools::Tool& entry() const;
    // The domains whose branch runs it first, the first of them its own ("awscli" for the aws
    // lines, which the CI/CD branch runs with its own too): its tool's.
    const std::vector<std::string_view>& domains() const { return entry().domains; }
    // Why it did not run when its tool is not installed (Korean).
    std::string_view missing() const { return entry().missing; }
};

// Every check, in the order a report gives them after its domain's own.
const std::vector<Row>& rows();
// The row of the named check, or none.
const Row* row(std::string_view name);
// The row whose command lines the line is, or none (a program no check here is for).
const Row* lineCheck(const Shell::Words& words);
// Whether the line is one of the program's lines that its check takes: the program is its first
// word and it has the row's fewest words (`aws` or `helm` alone is no line of theirs). The one
// word rule of every reader of lines.
bool isLineOf(const Shell::Words& words, std::string_view program);
// The sentence for the named check when its tool is not installed.
std::string missing(std::string_view name);
// The row whose command lines run the program, or none.
const Row* ofProgram(std::string_view program);
// Whether the row is its domain's own or run first by the domain's branch.
bool ofDomain(const Row& row, std::string_view domain);
// The rows in the order a report on an answer of the domain runs them: the domain's own first.
std::vector<const Row*> inOrder(std::string_view domain);

// The name of the part of a check's command lines (or of an answer's) that no check ran on, in
// every label: "AWS CLI 통과 · 일부 명령 검증 못 함".
inline constexpr std::string_view partNotChecked = "일부 명령";

// Whether a program's lines are shell plumbing (cd, echo, export, mkdir, cat, jq, curl …): moving
// files and text around a script, not the answer's own infrastructure code. Every other program
// that no check here is for (kubectl, terraform's own CLI, eksctl …) leaves its lines unchecked,
// named as such.
bool isPlumbing(std::string_view program);

}  // namespace kovari::CheckTable

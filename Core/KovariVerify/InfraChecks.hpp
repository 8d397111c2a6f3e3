// InfraChecks: the checks a report runs, one per row of the check table (CheckTable), and what the
// report's assembly shares with them. Internal to the files of InfraVerify.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/InfraVerify.hpp"

namespace kovari::InfraVerify::detail {

// What an answer of a domain lacks, in the record the user reads.
inline constexpr const char* missingTerraform =
    "Terraform 설정 코드가 든 ```hcl 코드 블록이 없어요.";
inline constexpr const char* missingKubernetes =
    "매니페스트(```yaml)나 kubectl 명령(```bash)이 든 코드 블록이 없어요.";
inline constexpr const char* missingAws = "aws 명령이 든 ```bash 코드 블록이 없어요.";
// Why command lines that were not run are not checked.
inline constexpr const char* notRunReason = "명령은 실행해 보지 않아요";
// The name of the command lines of a check that could not be checked while others were, and of
// the lines of programs no check here is for.
inline constexpr std::string_view partialTool = CheckTable::partNotChecked;

// The domain whose rows of the table are a domain's own: terraform, k8s, awscli; any other is
// CI/CD.
std::string_view ownDomain(const std::string& domain);

// One report's run of the check table's rows: what each row's plan and judge are given.
struct Checking {
    Report& report;
    Graders& graders;
    std::string_view domain;  // the report's own domain (ownDomain)
    const Hint& hint;
};

// An answer read for the progress line before its report runs: each kind of command lines is read
// once, and only when a row asks.
class Lookahead {
public:
    Lookahead(const CodeAnswer& code, std::string_view domain) : code_(code), domain_(domain) {}
    const CodeAnswer& code() const { return code_; }
    std::string_view domain() const { return domain_; }  // the report's own domain
    const std::vector<Shell::Words>& commands();         // the shell blocks' lines
    const std::vector<Shell::Words>& cicdCommands();     // every script's lines

private:
    const CodeAnswer& code_;
    std::string_view domain_;
    std::optional<std::vector<Shell::Words>> commands_, cicdCommands_;
};

// The steps of each row of the check table (CheckTable::Row::steps): rows of blocks in
// FileChecks.cpp, rows of command lines in CommandLineChecks.cpp. `helpLines` are gh's and
// docker's lines, each read against its tool's help (the row's first program is its kind).
extern const CheckTable::Steps terraformValidate, actionlint, composeConfig, hadolint, kubeconform,
    helpLines, awsLines, helmLines;

bool holds(const std::vector<std::string>& keys, const std::string& key);
// Whether a line of the commands is one the program's check takes (docker-compose's for docker),
// or for a program no check is for (kubectl), whether a line runs it.
bool usesTool(const std::vector<Shell::Words>& commands, const std::string& program);
bool hasManifests(Graders& graders);
// terraform's output without init's opening summary and its blank lines.
std::string cleanTerraform(const std::string& message);

}  // namespace kovari::InfraVerify::detail

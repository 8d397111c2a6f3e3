// InfraChecks: the checks a report runs, one per row of the check table (CheckTable), and what the
// report's assembly shares with them. Internal to the files of InfraVerify.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/Graders.hpp"
#include "KovariVerify/InfraVerify.hpp"

namespace kovari::InfraVerify::detail {

// What an answer of a domain lacks: politely in the record the user reads, plainly in the repair
// prompt (which speaks to the model in the plain register throughout).
struct MissingCode {
    const char* shown;
    const char* prompt;
};
inline constexpr MissingCode missingTerraform{"Terraform 설정 코드가 든 ```hcl 코드 블록이 없어요.",
                                              "Terraform 설정 코드가 든 ```hcl 코드 블록이 없다."};
inline constexpr MissingCode missingKubernetes{
    "매니페스트(```yaml)나 kubectl 명령(```bash)이 든 코드 블록이 없어요.",
    "매니페스트(```yaml)나 kubectl 명령(```bash)이 든 코드 블록이 없다."};
inline constexpr MissingCode missingAws{"aws 명령이 든 ```bash 코드 블록이 없어요.",
                                        "aws 명령이 든 ```bash 코드 블록이 없다."};
// Why command lines that were not run are not checked.
inline constexpr const char* notRunReason = "명령은 실행해 보지 않아요";
// The name of the command lines of a check that could not be checked while others were, and of
// the lines of programs no check here is for.
inline constexpr std::string_view partialTool = CheckTable::partNotChecked;

// The domain whose rows of the table are a domain's own: terraform, k8s, awscli; any other is
// CI/CD.
std::string_view ownDomain(const std::string& domain);

// Runs the row's check on the answer (of a report whose own domain is `domain`) if the answer holds
// what the row takes, adding its entries to the report; the domain's own row also records what the
// answer lacks. Rows of blocks in FileChecks.cpp, rows of command lines in CommandLineChecks.cpp.
void runFileCheck(const CheckTable::Row& row, Report& report, Graders& graders,
                  std::string_view domain);
void runLineCheck(const CheckTable::Row& row, Report& report, Graders& graders,
                  std::string_view domain, const Hint& hint);
// Makes ready, without running a tool, what the row's check above will ask of the graders, so that
// the tools of every row run side by side (Graders::runPlanned) and each check then finds its
// outcomes.
void planFileCheck(const CheckTable::Row& row, Graders& graders);
void planLineCheck(const CheckTable::Row& row, Graders& graders, std::string_view domain);

bool holds(const std::vector<std::string>& keys, const std::string& key);
// Whether a line of the commands runs the program, or another whose lines the same check takes
// (docker-compose for docker).
bool usesTool(const std::vector<Shell::Words>& commands, const std::string& program);
bool hasManifests(Graders& graders);
// terraform's output without init's opening summary and its blank lines.
std::string cleanTerraform(const std::string& message);

}  // namespace kovari::InfraVerify::detail

// The progress line over the answer corpus: before a report runs, the engine says which checks it
// runs ("… 검증하고 있어요", from InfraVerify::toolsFor). For every answer of the corpus, in every
// domain, it names exactly the checks of the report, in its order; every tool that ran (stand-ins
// for every tool of the catalogue, each logging its runs) is one of theirs, and a named check
// whose tool did not run is not checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../KovariVerify/FakeTools.hpp"
#include "AnswerCorpus.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKit/VerifyTools.hpp"
#include "KovariVerify/CheckTable.hpp"
#include "KovariVerify/InfraVerify.hpp"
#include "KovariVerify/ToolVersions.hpp"

namespace kovari {
namespace {

const std::filesystem::path progressCases = KOVARI_SOURCE_DIR "/Core/Tests/KovariPC/corpus";

// A stand-in for every tool of the catalogue that prints nothing, in a folder of one report's own:
// the help texts and versions are kept per program path, so none read for another report stands
// in for a run of this one.
struct StandIns {
    StandIns() {
        for (const VerifyTools::Tool& tool : VerifyTools::catalogue())
            *setup.programSlot(tool.program) =
                testing::FakeTool().write(folder.path(), std::string(tool.program));
    }

    // The programs that ran at least once.
    std::set<std::string> ran() const {
        std::set<std::string> programs;
        for (const VerifyTools::Tool& tool : VerifyTools::catalogue()) {
            const std::filesystem::path log = folder / (std::string(tool.program) + ".log");
            if (std::filesystem::exists(log) && !testing::runsOf(log).empty())
                programs.emplace(tool.program);
        }
        return programs;
    }

    testing::TempFolder folder{"kovari-progress"};
    ToolSetup setup;
};

// The checks of the table that the report holds, once each in its order (the parts no check ran
// on and the inputs a tool could not judge are not checks of the table).
std::vector<std::string> checksOf(const InfraVerify::Report& report) {
    std::vector<std::string> names;
    for (const InfraVerify::Check& check : report.checks)
        if (CheckTable::row(check.tool) &&
            std::find(names.begin(), names.end(), check.tool) == names.end())
            names.push_back(check.tool);
    return names;
}

class CorpusProgress : public ::testing::TestWithParam<std::filesystem::path> {
protected:
    void SetUp() override { ToolVersions::reset(); }
    void TearDown() override { ToolVersions::reset(); }
};

TEST_P(CorpusProgress, NamesExactlyTheChecksWhoseToolsRan) {
    const testing::CorpusCase c = testing::readCorpusCase(GetParam());
    for (const std::string domain : {"terraform", "k8s", "awscli", "cicd"}) {
        SCOPED_TRACE(domain);
        const StandIns tools;
        const std::string progress = InfraVerify::toolsFor(c.answer, domain);
        const InfraVerify::Report report =
            InfraVerify::report(c.answer, domain, nullptr, tools.setup);
        const std::vector<std::string> checks = checksOf(report);
        // With no check to run, the progress line names none (the engine then shows none).
        EXPECT_EQ(progress, joined(checks, " · "));
        // No tool runs unnamed; a named check whose tool did not run (a module terraform would
        // have to fetch) says it was not checked.
        std::set<std::string> named;
        for (const std::string& name : checks) named.emplace(CheckTable::row(name)->tool);
        const std::set<std::string> ran = tools.ran();
        for (const std::string& program : ran) EXPECT_TRUE(named.contains(program)) << program;
        for (const InfraVerify::Check& check : report.checks) {
            const CheckTable::Row* row = CheckTable::row(check.tool);
            if (row && !ran.contains(std::string(row->tool))) {
                EXPECT_TRUE(check.unavailable.has_value()) << check.tool;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CorpusProgress,
                         ::testing::ValuesIn(testing::corpusFiles(progressCases)),
                         [](const ::testing::TestParamInfo<std::filesystem::path>& info) {
                             return testing::caseTestName(info.param);
                         });

}  // namespace
}  // namespace kovari

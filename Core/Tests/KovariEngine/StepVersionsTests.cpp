// The passed tools' version texts of a verification round, read side by side.
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "KovariEngine/InfraAnswerEngine.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariVerify/FakeTools.hpp"
#include "KovariVerify/ToolVersions.hpp"

namespace kovari {
namespace {

using testing::awaitLines;
using testing::shQuoted;
using testing::startsWithin;
using testing::TempFolder;
using testing::writeScript;

struct StandIn {
    std::optional<std::string> ToolSetup::*program;
    std::string name;
    std::string label;
    std::string versionLine;
};

const std::vector<StandIn> standIns = {
    {&ToolSetup::terraform, "terraform", "terraform validate", "Terraform v1.9.8"},
    {&ToolSetup::aws, "aws", "AWS CLI", "aws-cli/1.32.0 Python/3.11.2 Linux/6.1 botocore/1.34.0"},
    {&ToolSetup::gh, "gh", "gh", "gh version 2.40.1 (2023-12-13)"},
    {&ToolSetup::docker, "docker", "docker", "Docker version 27.0.1, build 7fafd33"},
};

// A report whose every check passed, one per stand-in.
InfraVerify::Report passedReport() {
    InfraVerify::Report report;
    for (const StandIn& tool : standIns)
        report.checks.push_back(
            InfraVerify::Check{tool.label, true, "", std::nullopt, false, {}, {}});
    report.seconds = 1.25;
    return report;
}

// Stand-ins that record their start in `starts`, run `wait` (shell, may be empty) and print
// their version line.
ToolSetup setupWith(const TempFolder& bin, const std::function<std::string(std::size_t)>& wait) {
    ToolSetup setup;
    setup.toolPath = "/usr/bin:/bin";
    setup.runsAtOnce = 0;  // every run at once
    const std::string starts = shQuoted((bin / "starts").string());
    for (std::size_t i = 0; i < standIns.size(); ++i)
        setup.*(standIns[i].program) =
            writeScript(bin.path(), standIns[i].name,
                        "echo " + standIns[i].name + " >> " + starts + "\n" + wait(i) + "\necho " +
                            shQuoted(standIns[i].versionLine));
    return setup;
}

const InfraAnswerEngine::StepEntry passedStep = {
    "terraform validate · AWS CLI · gh · docker 통과",
    "Terraform 1.9.8 · AWS CLI 1.32.0 · gh 2.40.1 · Docker 27.0.1 · 1.2초",
    VerifyStep::Kind::passed};

// Guards the version reads after a report running one after another (the first answer of a
// process waited for their sum, aws v1 alone about 2 s): they overlap, and whichever ends first
// the passed step names the versions in the tools' order.
TEST(StepVersions, SameTextsWhicheverReadEndsFirst) {
    struct Case {
        std::string what;
        std::size_t waits;  // the read that waits until every read has started
    };
    const Case cases[] = {{"the first ends last", 0}, {"the last ends last", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToolVersions::reset();
        TempFolder bin;
        const std::string starts = shQuoted((bin / "starts").string());
        const std::string overlapped = shQuoted((bin / "overlapped").string());
        const std::string all = std::to_string(standIns.size());
        const ToolSetup setup = setupWith(bin, [&](std::size_t i) -> std::string {
            if (i != c.waits) return "";
            return "i=0; while [ \"$(wc -l < " + starts + ")\" -lt " + all +
                   " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                   "[ \"$(wc -l < " +
                   starts + ")\" -ge " + all + " ] && : > " + overlapped;
        });
        EXPECT_EQ(InfraAnswerEngine::steps(passedReport(), setup),
                  std::vector<InfraAnswerEngine::StepEntry>{passedStep});
        EXPECT_TRUE(std::filesystem::exists(bin / "overlapped")) << "the reads did not overlap";
    }
    ToolVersions::reset();
}

// Guards version reads a stop did not reach (the answer's stop waited for every read in turn):
// a stop ends every read at once, and caches nothing, so the next round reads them again.
TEST(StepVersions, AStopEndsEveryRead) {
    ToolVersions::reset();
    TempFolder bin;
    const ToolSetup hanging = setupWith(bin, [](std::size_t) { return "sleep 600"; });
    std::stop_source stop;
    auto ended = std::async(std::launch::async, [&] {
        try {
            InfraAnswerEngine::steps(passedReport(), hanging, stop.get_token());
            return false;
        } catch (const Cancelled&) {
            return true;
        }
    });
    awaitLines(bin / "starts", standIns.size());
    ASSERT_EQ(testing::lineCount(bin / "starts"), standIns.size());
    stop.request_stop();
    ASSERT_EQ(ended.wait_for(startsWithin), std::future_status::ready);
    EXPECT_TRUE(ended.get());

    TempFolder quick;
    const ToolSetup answering = setupWith(quick, [](std::size_t) { return ""; });
    EXPECT_EQ(InfraAnswerEngine::steps(passedReport(), answering),
              std::vector<InfraAnswerEngine::StepEntry>{passedStep});
    ToolVersions::reset();
}

}  // namespace
}  // namespace kovari

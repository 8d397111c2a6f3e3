// The tool runner against small /bin/sh stand-ins.
#include "KovariVerify/ToolRunner.hpp"

#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "FakeTools.hpp"
#include "KovariKit/Cancel.hpp"
#include "Support/Processes.hpp"

namespace kovari {
namespace {

using testing::TempFolder;
using testing::writeScript;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::map<std::string, std::string> shellPath = {{"PATH", "/usr/bin:/bin"}};

TEST(ToolRunner, CapturesOutputAndExitCode) {
    TempFolder folder;
    struct Case {
        std::string body;
        ToolRunner::Result expected;
    };
    const std::vector<Case> cases = {
        {R"(printf 'a\r\nb\rc'; printf E >&2)", {0, "a\nb\ncE"}},
        {R"(printf 'a\377b\300')",
         {0,
          "a\xEF\xBF\xBD"
          "b\xEF\xBF\xBD"}},
        {"exit 3", {3, ""}},
        {"echo \"$TEMP\"", {0, "given\n"}},
        {"pwd", {0, folder.path().string() + "\n"}},
        {"cat; echo end", {0, "end\n"}},                     // standard input is the null device
        {R"(printf 'x\r'; printf '\ny' >&2)", {0, "x\ny"}},  // CR then LF across the streams
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string tool = writeScript(folder.path(), "t" + std::to_string(i), cases[i].body);
        auto env = shellPath;
        env["TEMP"] = "given";
        EXPECT_EQ(ToolRunner::run({tool}, folder.path(), env, 10), cases[i].expected)
            << cases[i].body;
    }
}

TEST(ToolRunner, PassesArgumentsUnchanged) {
    TempFolder folder;
    std::string tool = writeScript(folder.path(), "args", R"(for a in "$@"; do echo "[$a]"; done)");
    auto result = ToolRunner::run({tool, "a b", "$HOME", "'q'", ""}, folder.path(), shellPath, 10);
    EXPECT_EQ(result.output, "[a b]\n[$HOME]\n['q']\n[]\n");
}

TEST(ToolRunner, ReportsALaunchFailure) {
    TempFolder folder;
    auto missing = ToolRunner::run({"/nonexistent/x", "-v"}, folder.path(), {}, 10);
    EXPECT_EQ(missing.code, 127);
    EXPECT_TRUE(missing.output.starts_with("/nonexistent/x: ")) << missing.output;

    writeScript(folder.path(), "plain", "echo hi");
    ::chmod((folder / "plain").c_str(), 0644);
    auto notExecutable = ToolRunner::run({folder / "plain"}, folder.path(), {}, 10);
    EXPECT_EQ(notExecutable.code, 127);
}

TEST(ToolRunner, StopsAToolAtItsTimeLimit) {
    TempFolder folder;
    // The tool never ends by itself: a runner that waited for it would hang the test.
    std::string tool = writeScript(folder.path(), "slow", "exec sleep infinity");
    auto start = Clock::now();
    auto result = ToolRunner::run({tool}, folder.path(), shellPath, 1.5);
    // A run that timed out says nothing of the tool's input.
    EXPECT_EQ(result, (ToolRunner::Result{124, "timeout after 1s",
                                          "slow가 제한 시간(1초) 안에 끝나지 않았어요"}));
    EXPECT_GT(secondsSince(start), 1.4);
}

// A tool that ignores the termination request is killed with its whole group after the grace.
TEST(ToolRunner, KillsAToolThatIgnoresTermination) {
    TempFolder folder;
    std::string tool =
        writeScript(folder.path(), "stubborn", "trap '' TERM\nsleep infinity & wait");
    auto result = ToolRunner::run({tool}, folder.path(), shellPath, 1);
    EXPECT_EQ(result.code, 124);
}

// Guards the hang where a background grandchild keeps the output pipe open after the tool ended:
// the call returns by the deadline with the tool's status and what was read.
TEST(ToolRunner, DoesNotWaitForAGrandchildHoldingThePipe) {
    TempFolder folder;
    std::string tool = writeScript(folder.path(), "bg", "sleep infinity &\necho ok");
    auto result = ToolRunner::run({tool}, folder.path(), shellPath, 3);
    EXPECT_EQ(result, (ToolRunner::Result{0, "ok\n"}));
}

// Guards the answer that waited out whole time limits (one took 362 s and still passed): a tool
// that exits while something it started holds its output no longer waits for its limit; what is
// left of it is ended after a short grace, and the output read so far is the tool's.
TEST(ToolRunner, AToolThatExitedDoesNotWaitOutItsTimeLimit) {
    TempFolder folder;
    const auto pids = folder.path() / "pids";
    const std::string record = "echo $! >> " + testing::shQuoted(pids.string()) + "\n";
    struct Case {
        std::string name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"background child", "/usr/bin/sleep 300 &\n" + record + "echo ok"},
        {"own session", "/usr/bin/setsid /usr/bin/sleep 300 &\n" + record + "echo ok"},
        {"double fork", "(/usr/bin/sleep 300 & echo $! >> " + testing::shQuoted(pids.string()) +
                            ") &\n" + "wait\necho ok"},
    };
    // Far above what the runs need, and inside the test's own bound (300 s), so that a run that
    // waited for its limit fails here with what it saw instead of being ended without a word.
    constexpr double limit = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pids);
        std::string tool = writeScript(folder.path(), "leaves", c.body);
        const auto start = Clock::now();
        auto result = ToolRunner::run({tool}, folder.path(), shellPath, limit);
        EXPECT_EQ(result, (ToolRunner::Result{0, "ok\n"}));
        EXPECT_LT(secondsSince(start), limit / 2) << "waited for the time limit";
        const auto recorded = testing::recordedPids(pids);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_TRUE(testing::processGone(recorded[0]));
    }
}

// Guards the tool tree that outlived its time limit: a tool ignoring SIGTERM, a grandchild that
// left for a session of its own while holding the output pipe, and one that ignores SIGTERM in the
// tool's group are all gone when the call returns.
TEST(ToolRunner, NothingTheToolStartedOutlivesTheTimeLimit) {
    TempFolder folder;
    const auto pids = folder.path() / "pids";
    std::string tool = writeScript(folder.path(), "tree",
                                   "trap '' TERM\n"
                                   "echo $$ >> " +
                                       testing::shQuoted(pids.string()) +
                                       "\n"
                                       "/usr/bin/setsid /usr/bin/sleep 300 &\n"
                                       "echo $! >> " +
                                       testing::shQuoted(pids.string()) +
                                       "\n"
                                       "/bin/sh -c \"trap '' TERM; /usr/bin/sleep 300\" &\n"
                                       "echo $! >> " +
                                       testing::shQuoted(pids.string()) +
                                       "\n"
                                       "echo started\n"
                                       "wait");
    auto result = ToolRunner::run({tool}, folder.path(), shellPath, 3);
    EXPECT_EQ(result, (ToolRunner::Result{124, "timeout after 3s",
                                          "tree가 제한 시간(3초) 안에 끝나지 않았어요"}));
    const auto recorded = testing::recordedPids(pids);
    ASSERT_EQ(recorded.size(), 3u);
    for (pid_t pid : recorded) EXPECT_TRUE(testing::processGone(pid)) << pid;
}

// A tool that ends normally leaves nothing behind either, not even a detached daemon that let go
// of its output.
TEST(ToolRunner, NothingOutlivesAToolThatEnded) {
    TempFolder folder;
    const auto pids = folder.path() / "pids";
    std::string tool =
        writeScript(folder.path(), "daemon",
                    "/usr/bin/setsid /usr/bin/sleep 300 </dev/null >/dev/null 2>&1 &\n"
                    "echo $! >> " +
                        testing::shQuoted(pids.string()) +
                        "\n"
                        "echo done");
    auto result = ToolRunner::run({tool}, folder.path(), shellPath, 30);
    EXPECT_EQ(result, (ToolRunner::Result{0, "done\n"}));
    const auto recorded = testing::recordedPids(pids);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(testing::processGone(recorded[0]));
}

// Guards the stop that waited for every tool of a verification to reach its time limit: a cancel
// kills the running tool with everything below it at once, and the next run starts nothing.
TEST(ToolRunner, ACancelEndsTheRunningToolAndStartsNoOther) {
    TempFolder folder;
    const auto pids = folder.path() / "pids";
    const std::string record = "echo $! >> " + testing::shQuoted(pids.string()) + "\n";
    std::string tool = writeScript(folder.path(), "hangs",
                                   "trap '' TERM\n/usr/bin/setsid /usr/bin/sleep 300 &\n" + record +
                                       "/usr/bin/sleep 300 &\n" + record + "wait");
    std::stop_source stop;
    std::thread canceller([&] {
        if (testing::awaitPids(pids, 2).size() == 2) stop.request_stop();
    });
    const ToolRunner::CancelScope scope(stop.get_token());
    EXPECT_THROW(ToolRunner::run({tool}, folder.path(), shellPath, 600), Cancelled);
    canceller.join();
    const auto recorded = testing::recordedPids(pids);
    ASSERT_EQ(recorded.size(), 2u);
    for (pid_t pid : recorded) EXPECT_TRUE(testing::processGone(pid)) << pid;

    std::string marker = writeScript(folder.path(), "marker", "echo > started");
    EXPECT_THROW(ToolRunner::run({marker}, folder.path(), shellPath, 600), Cancelled);
    EXPECT_FALSE(std::filesystem::exists(folder / "started"));
}

TEST(ToolRunner, KeepsHeadAndTailOfHugeOutput) {
    TempFolder folder;
    std::string tool = writeScript(
        folder.path(), "big", "printf START; head -c 20000000 /dev/zero | tr '\\0' x; printf END");
    auto result = ToolRunner::run({tool}, folder.path(), shellPath, 60);
    EXPECT_EQ(result.code, 0);
    EXPECT_LE(result.output.size(), ToolRunner::outputCap + 100);
    EXPECT_TRUE(result.output.starts_with("START"));
    EXPECT_TRUE(result.output.ends_with("END"));
    EXPECT_NE(result.output.find("bytes left out"), std::string::npos);
}

TEST(ToolRunner, RunsInParallel) {
    TempFolder folder;
    std::string tool = writeScript(folder.path(), "echoer", "echo \"$1\"");
    std::vector<std::thread> threads;
    std::vector<ToolRunner::Result> results(8);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 10; ++k)
                results[i] =
                    ToolRunner::run({tool, std::to_string(i)}, folder.path(), shellPath, 10);
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], (ToolRunner::Result{0, std::to_string(i) + "\n"}));
}

}  // namespace
}  // namespace kovari

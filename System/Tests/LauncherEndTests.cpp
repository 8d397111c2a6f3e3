// The ends of the launcher's waits and of its runs: a stop ends the wait for a run guard, and
// under kills of guards and run guards at random moments no program runs twice and nothing
// outlives its owner.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "System/ProcessLauncher.hpp"
#include "System/Testing/TestBasics.hpp"
#include "System/Tests/LauncherTestSupport.hpp"

namespace kovari {
namespace {

using namespace launchertest;
using Clock = std::chrono::steady_clock;

// Guards the stop of a capture that then waited out endWait for a run guard that did not end (a
// stop at 1 s came back after 11.2 s). The run guard is held in a trace stop, which no SIGCONT
// ends; the stop ends the wait for it.
TEST(LauncherEnd, AStopEndsTheWaitForARunGuard) {
    const testing::TempFolder folder;
    const auto pidFile = folder / "run-guard.pid";
    sys::launcher::Spec spec;
    spec.argv = {"/bin/sh", "-c",
                 "echo $PPID >\"$0.part\" && mv \"$0.part\" \"$0\"; exec sleep 300",
                 pidFile.string()};
    std::stop_source stop;
    auto launch = std::async(std::launch::async, [&] {
        return sys::launcher::capture(spec, std::chrono::minutes(10), 1 << 16, stop.get_token());
    });
    ASSERT_TRUE(eventually([&] { return pidWrittenTo(pidFile) > 0; }));
    const pid_t runGuard = pidWrittenTo(pidFile);
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, runGuard, nullptr, nullptr), 0);
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, runGuard, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(runGuard, &status, __WALL), runGuard);
    const auto stoppedAt = Clock::now();
    stop.request_stop();
    // A bound that only catches a hang.
    ASSERT_EQ(launch.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto returnedAfter = Clock::now() - stoppedAt;
    EXPECT_TRUE(launch.get().cancelled);
    // Not after the wait that a run guard gets without a stop.
    EXPECT_LT(returnedAfter, sys::launcher::endWait);
    // The run guard was killed; its end is taken here, its tracer, so that the guard reaps it.
    while (::waitpid(runGuard, &status, __WALL) == runGuard && WIFSTOPPED(status))
        ::ptrace(PTRACE_CONT, runGuard, nullptr, nullptr);
    EXPECT_TRUE(eventually([&] { return stateOf(runGuard) == '?'; }));
}

// The whole command line of a process ("" when it is gone), its arguments ending in zero bytes.
std::string commandLine(pid_t pid) {
    return procFile("/proc/" + std::to_string(pid) + "/cmdline");
}

// Every process whose command line holds `text`.
std::vector<pid_t> processesWith(const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid != ::getpid() && commandLine(pid).find(text) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// The owner of the random kills: launches programs that each add a line to a file of their own,
// while a thread kills its guard or one of its run guards at random moments; leaves programs
// running at its end.
[[noreturn]] void ownerUnderKills(const std::filesystem::path& folder, int launches) {
    std::atomic<bool> done = false;
    std::thread killer([&] {
        std::mt19937 random(static_cast<unsigned>(::getpid()));
        while (!done) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
            std::vector<pid_t> targets;
            for (const pid_t guard : childrenOf(::getpid())) {
                if (commandLine(guard).find("kovari-guard") == std::string::npos) continue;
                targets.push_back(guard);
                for (const pid_t runGuard : childrenOf(guard)) targets.push_back(runGuard);
            }
            // Run guards more often than guards: each guard has several.
            if (!targets.empty()) ::kill(targets[random() % targets.size()], SIGKILL);
        }
    });
    std::vector<std::unique_ptr<sys::launcher::Process>> left;
    for (int i = 0; i < launches; ++i) {
        sys::launcher::Spec spec;
        const auto runs = folder / ("runs-" + std::to_string(i));
        spec.argv = {"/bin/sh", "-c", "echo ran >>\"$0\"; echo ran", runs.string()};
        try {
            const auto run = sys::launcher::capture(spec, std::chrono::minutes(1), 1 << 16);
            if (run.status == 0 && run.output != "ran\n") std::ofstream(runs) << "ran twice\n";
        } catch (const std::system_error&) {
        }
        if (i % 10 == 0) {
            spec.argv = {"/bin/sh", "-c", "exec sleep 300", (folder / "left").string()};
            try {
                left.push_back(std::make_unique<sys::launcher::Process>(spec));
            } catch (const std::system_error&) {
            }
        }
    }
    done = true;
    killer.join();
    ::_exit(0);  // with programs still running: the guard ends them
}

// Guards the program that ran twice after its run guard was killed (the OOM killer's case), and
// what outlived its owner: run guards and programs left when the owner exited.
TEST(LauncherEnd, UnderRandomKillsNoProgramRunsTwiceAndNothingOutlivesItsOwner) {
    const testing::TempFolder folder;
    constexpr int launches = 150;
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) ownerUnderKills(folder.path(), launches);
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int i = 0; i < launches; ++i) {
        const std::string ran = testing::readFile(folder / ("runs-" + std::to_string(i)));
        EXPECT_TRUE(ran.empty() || ran == "ran\n") << "launch " << i << ": " << ran;
    }
    // Every guard of the owner and every run guard (their command line names the owner), and
    // every program of it (theirs names the folder).
    const std::string ownerGuards =
        std::string("kovari-guard") + '\0' + std::to_string(owner) + '\0';
    EXPECT_TRUE(eventually([&] {
        return processesWith(ownerGuards).empty() && processesWith(folder.path().string()).empty();
    }));
}

}  // namespace
}  // namespace kovari

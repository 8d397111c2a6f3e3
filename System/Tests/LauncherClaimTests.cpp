// A start that a run guard claimed, caught at the moment its program has been started and nothing
// has been reported yet: the run guard held there (traced, so no SIGCONT lets it go on), stopped,
// or killed. Each such start runs its program at most once, every wait for it ends, and nothing of
// it outlives the launch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

// Traces the run guards waiting under a guard (the calling thread is their tracer) until one of
// them has started a program: the end of its vfork, when the program has been exec'd and its run
// guard has not yet reported the start. That one stays held in its trace stop; the others are let
// go. Whatever is still traced is let go at the end.
class StartCatcher {
public:
    // Traces every child of `guard` except `busy`.
    StartCatcher(pid_t guard, pid_t busy = 0) {
        for (const pid_t child : childrenOf(guard))
            if (child != busy &&
                ::ptrace(PTRACE_SEIZE, child, nullptr, PTRACE_O_TRACEVFORKDONE) == 0)
                traced_.push_back(child);
    }
    ~StartCatcher() {
        for (const pid_t pid : traced_) letGo(pid);
    }
    StartCatcher(const StartCatcher&) = delete;
    StartCatcher& operator=(const StartCatcher&) = delete;

    bool tracing() const { return !traced_.empty(); }

    // The run guard that started a program (held), or 0 when none did within the hang bound.
    pid_t awaitStart() {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < until) {
            for (const pid_t pid : traced_) {
                int status = 0;
                if (::waitpid(pid, &status, __WALL | WNOHANG) != pid) continue;
                if (!WIFSTOPPED(status)) {
                    std::erase(traced_, pid);
                    break;
                }
                if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_VFORK_DONE << 8))) {
                    for (const pid_t other : std::vector<pid_t>(traced_))
                        if (other != pid) letGo(other);
                    return pid;
                }
                const int signal = status >> 16 == PTRACE_EVENT_STOP ? 0 : WSTOPSIG(status);
                ::ptrace(PTRACE_CONT, pid, nullptr, signal);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }

    // Lets the held run guard go on stopped (SIGSTOP), as a program that stopped it would.
    void detachStopped(pid_t pid) {
        // Queued first: a detach from an event stop delivers no signal of its own.
        ::kill(pid, SIGSTOP);
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        std::erase(traced_, pid);
    }

    // Takes a traced process's end, so that its parent can reap it; whether it has ended.
    bool ended(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, __WALL | WNOHANG) == pid && !WIFSTOPPED(status))
            std::erase(traced_, pid);
        return stateOf(pid) == '?' || stateOf(pid) == 'Z';
    }

private:
    void letGo(pid_t pid) {
        std::erase(traced_, pid);
        if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) return;
        int status = 0;
        while (::waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status) &&
               ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) != 0) {
            ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        }
    }

    std::vector<pid_t> traced_;
};

// The only child of a run guard: its program.
pid_t programOf(pid_t runGuard) {
    const std::vector<pid_t> children = childrenOf(runGuard);
    return children.size() == 1 ? children.front() : 0;
}

// A started program and the guard with a run guard waiting for the next request (forked once the
// busy one took its request).
struct Ready {
    Ready() {
        eventually([&] { return childrenOf(guard).size() > 1; });
    }
    sys::launcher::Process busy{sleeping()};
    pid_t guard = guardOf(busy);
    pid_t busyRunGuard = parentOf(busy.pid());
};

// Guards the program that ran twice when its run guard died (the OOM killer's SIGKILL) after the
// program was started and before the start report: the report socket's end read as "no start",
// the request was sent again, and a capture returned both runs' output as one. A claimed start
// whose run guard vanished is a failed launch.
TEST(LauncherClaim, AClaimedStartWhoseRunGuardVanishedIsNeverSentAgain) {
    const testing::TempFolder folder;
    const auto runs = folder / "runs";
    Ready ready;
    StartCatcher catcher(ready.guard, ready.busyRunGuard);
    ASSERT_TRUE(catcher.tracing());
    sys::launcher::Spec spec;
    spec.argv = {"/bin/sh", "-c", "echo ran >>\"$0\"; echo ran", runs.string()};
    auto launch = std::async(std::launch::async, [&] {
        try {
            const auto run = sys::launcher::capture(spec, std::chrono::minutes(10), 1 << 16);
            return std::to_string(run.status) + " " + run.output;
        } catch (const std::system_error& error) {
            return std::string(error.code() == std::error_code(sys::launcher::runGuardLost,
                                                               std::generic_category())
                                   ? "run guard lost"
                                   : error.what());
        }
    });
    const pid_t runGuard = catcher.awaitStart();
    ASSERT_GT(runGuard, 0);
    ASSERT_EQ(::kill(runGuard, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return catcher.ended(runGuard); }));
    EXPECT_EQ(launch.get(), "run guard lost");
    const std::string ran = testing::readFile(runs);
    EXPECT_TRUE(ran.empty() || ran == "ran\n") << ran;
}

// Guards the run that was given up while its run guard was held before the start report: the run
// guard and its program were never ended, and stayed after the owner had exited (reparented to
// init). A claimed start that is given up, by the run's limit or its stop, ends its run guard and
// its program at once.
TEST(LauncherClaim, AClaimedStartThatIsGivenUpIsEnded) {
    struct Case {
        std::string name;
        bool stop;  // given up by a stop rather than by the limit
    };
    const Case cases[] = {{"the run's limit", false}, {"a stop", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ready ready;
        StartCatcher catcher(ready.guard, ready.busyRunGuard);
        ASSERT_TRUE(catcher.tracing());
        sys::launcher::Spec spec = sleeping();
        spec.startWait = std::chrono::milliseconds(100);
        std::stop_source stop;
        auto launch = std::async(std::launch::async, [&] {
            const auto run = sys::launcher::capture(
                spec, c.stop ? std::chrono::minutes(10) : std::chrono::seconds(2), 1 << 16,
                stop.get_token());
            return run.cancelled ? "cancelled" : run.timedOut ? "timed out" : "ran";
        });
        const pid_t runGuard = catcher.awaitStart();
        ASSERT_GT(runGuard, 0);
        const pid_t program = programOf(runGuard);
        ASSERT_GT(program, 0);
        if (c.stop) stop.request_stop();
        EXPECT_EQ(launch.get(), c.stop ? "cancelled" : "timed out");
        // The owner lives on; the held run guard and its program end all the same.
        EXPECT_TRUE(eventually([&] { return catcher.ended(runGuard); }));
        EXPECT_TRUE(eventually([&] { return stateOf(program) == '?'; }));
    }
}

// Guards a launch without a time limit (a llama-server, the desktop's Core) that waited for ever
// for a claimed start: its run guard had been stopped before the report and the guard replaced
// meanwhile, so the one SIGCONT went to the new guard's run guards. The very run guard that holds
// the start is continued.
TEST(LauncherClaim, AClaimedStartOfALaunchWithoutALimitIsContinued) {
    Ready ready;
    StartCatcher catcher(ready.guard, ready.busyRunGuard);
    ASSERT_TRUE(catcher.tracing());
    sys::launcher::Spec spec = sleeping();
    // Without a limit a claimed start gets two of these; far above what a loaded machine needs to
    // go on from a SIGCONT, and far below the hang bound.
    spec.startWait = std::chrono::seconds(5);
    auto launch = std::async(std::launch::async,
                             [&] { return std::make_unique<sys::launcher::Process>(spec); });
    const pid_t runGuard = catcher.awaitStart();
    ASSERT_GT(runGuard, 0);
    // The guard is replaced (killed) while the run guard is held, and the run guard is stopped.
    EXPECT_EQ(::kill(ready.guard, SIGKILL), 0);
    // Once the guard has gone: its end would continue a run guard stopped before it (the
    // kernel's SIGCONT to a process group that it leaves orphaned).
    ASSERT_TRUE(
        eventually([&] { return stateOf(ready.guard) == 'Z' || stateOf(ready.guard) == '?'; }));
    catcher.detachStopped(runGuard);
    // A bound that only catches a hang; a launch that hangs is let go on.
    const bool returned = launch.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    while (launch.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        ::kill(runGuard, SIGCONT);
    EXPECT_TRUE(returned);
    const auto started = launch.get();
    EXPECT_EQ(parentOf(started->pid()), runGuard);
    started->end();
    EXPECT_TRUE(eventually([&] { return stateOf(started->pid()) == '?'; }));
}

}  // namespace
}  // namespace kovari

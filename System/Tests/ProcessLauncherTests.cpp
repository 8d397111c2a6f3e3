// The launcher's guard process, beyond what the tool runner and server tests show.
#include "System/ProcessLauncher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "System/Testing/TestBasics.hpp"
#include "System/Tests/LauncherTestSupport.hpp"

namespace kovari {
namespace {

using namespace launchertest;

long residentKiB(pid_t pid) {
    return fieldOf("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

std::string commandName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string executableName(pid_t pid) {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe")
        .filename()
        .string();
}

// Guards the guard that was a fork of the Core: each start copied the Core's page tables and
// memory (its cost grew with the Core's heap), and the guards carried the Core's name, so a kill
// by that name took them along and left the tools' detached children running. The guard is a
// program of its own, the launcher's child, and the program's run guard its fork; each process
// leads a group of its own.
TEST(ProcessLauncher, TheGuardIsAProgramOfItsOwn) {
    sys::launcher::Process process(sleeping());
    const pid_t runGuard = parentOf(process.pid());
    ASSERT_GT(runGuard, 0);
    const pid_t guard = parentOf(runGuard);
    ASSERT_GT(guard, 0);
    EXPECT_EQ(parentOf(guard), ::getpid());
    for (const pid_t each : {guard, runGuard}) {
        EXPECT_EQ(executableName(each), "kovari-guard");
        EXPECT_EQ(commandName(each), "kovari-guard");
        // Nor does its command line look like the program's (pkill -f, a search by --port).
        std::ifstream cmdline("/proc/" + std::to_string(each) + "/cmdline");
        const std::string line((std::istreambuf_iterator<char>(cmdline)), {});
        EXPECT_EQ(line.find("/usr/bin/sleep"), std::string::npos) << line;
        EXPECT_EQ(::getpgid(each), each);
    }
    EXPECT_EQ(::getpgid(process.pid()), process.pid());
    process.end();
    EXPECT_TRUE(process.hasExited());
}

// The guard is started once: every program of the launcher is started by the same guard, so a
// start costs a fork of that small process and not a second program start.
TEST(ProcessLauncher, OneGuardStartsEveryProgram) {
    sys::launcher::Process first(sleeping());
    sys::launcher::Process second(sleeping());
    const pid_t guard = guardOf(first);
    ASSERT_GT(guard, 0);
    EXPECT_EQ(guardOf(second), guard);
    EXPECT_NE(parentOf(first.pid()), parentOf(second.pid()));
}

// Guards a server's guard that kept the Core's memory of the moment it was started: once the
// program runs, the guard gives up its copy of the Core's large mappings.
TEST(ProcessLauncher, TheGuardDoesNotKeepTheCoresMemory) {
    constexpr std::size_t size = 256u << 20;
    auto block = std::make_unique<char[]>(size);
    std::memset(block.get(), 7, size);
    sys::launcher::Process process(sleeping());
    const pid_t guard = parentOf(process.pid());
    ASSERT_GT(guard, 0);
    // A bound that only catches a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (residentKiB(guard) > 64 * 1024 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LT(residentKiB(guard), 64 * 1024);
    EXPECT_FALSE(process.hasExited());
    process.end();
    EXPECT_TRUE(process.hasExited());
    EXPECT_EQ(block[size - 1], 7);
}

// Lets a stopped process go on, however the test ends.
struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
};

// Guards a program's end that reached its owner only with its guard's report: a caller that saw
// the program gone (its pid, its port) was still told it ran. Here the guard is held stopped, so
// no report can come, and the end is known all the same; the status follows with the report.
TEST(ProcessLauncher, AProgramsEndIsKnownBeforeItsGuardReportsIt) {
    sys::launcher::Process process(sleeping());
    const pid_t runGuard = parentOf(process.pid());
    ASSERT_GT(runGuard, 0);
    const Resume resume{runGuard};
    ASSERT_EQ(::kill(runGuard, SIGSTOP), 0);
    ASSERT_EQ(::kill(process.pid(), SIGKILL), 0);
    // A bound that only catches a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stateOf(process.pid()) != 'Z' && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(stateOf(process.pid()), 'Z');
    EXPECT_TRUE(process.hasExited());
    // No report can come while the guard is held, so only the known end lets the wait return.
    EXPECT_TRUE(process.waitExit(until));
    ::kill(runGuard, SIGCONT);
    const int status = process.status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A guard that was killed is started again at the next launch, and a run that its run guard had
// begun still ends as it should.
TEST(ProcessLauncher, AKilledGuardIsStartedAgain) {
    sys::launcher::Process running(sleeping());
    const pid_t guard = guardOf(running);
    ASSERT_GT(guard, 0);
    ASSERT_EQ(::kill(guard, SIGKILL), 0);
    // A bound that only catches a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stateOf(guard) != 'Z' && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(stateOf(guard), 'Z');

    sys::launcher::Spec next;
    next.argv = {"/bin/sh", "-c", "echo again"};
    const auto run = sys::launcher::capture(next, std::chrono::seconds(60), 1 << 20);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "again\n");
    running.end();
    EXPECT_EQ(stateOf(running.pid()), '?');
}

sys::launcher::Captured shell(const std::string& script) {
    sys::launcher::Spec spec;
    spec.argv = {"/bin/sh", "-c", script};
    return sys::launcher::capture(spec, std::chrono::seconds(60), 1 << 20);
}

// Guards launches made right after the guard was killed: a quarter of them failed with EAGAIN
// (their requests went into a socket no guard read), and with another run busy each first waited
// for that run to end.
TEST(ProcessLauncher, EveryLaunchRightAfterTheGuardIsKilledStarts) {
    sys::launcher::Process busy(sleeping());
    const pid_t guard = guardOf(busy);
    ASSERT_GT(guard, 0);
    constexpr int launches = 100;
    std::vector<std::string> outcomes(launches);
    std::atomic<int> finished = 0;
    ASSERT_EQ(::kill(guard, SIGKILL), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < launches; ++i)
        threads.emplace_back([&, i] {
            try {
                const auto run = shell("echo started");
                outcomes[i] = std::to_string(run.status) + " " + run.output;
            } catch (const std::system_error& error) {
                outcomes[i] = error.what();
            }
            ++finished;
        });
    const bool allFinished = eventually([&] { return finished == launches; });
    busy.end();  // lets a launch that waits for the busy run go on
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(allFinished);
    for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, "0 started\n");
}

// Lets stopped processes go on, however the test ends.
struct ResumeAll {
    std::vector<pid_t> pids;
    ~ResumeAll() {
        for (const pid_t pid : pids) ::kill(pid, SIGCONT);
    }
};

// Guards the owner that a stopped run guard held for ever: a program that ran `kill -STOP $PPID`
// left the owner waiting for a report that could not come (the run's time limit and the stop did
// not end the wait). Every wait is bounded by the run's limit and the stop; a run guard that does
// not answer is continued, or killed.
TEST(ProcessLauncher, AStoppedRunGuardDoesNotHoldItsOwner) {
    const testing::TempFolder folder;
    const std::string record = "echo $PPID >\"$0.part\" && mv \"$0.part\" \"$0\"; ";
    const std::string stopRunGuard = "kill -STOP $PPID; ";
    struct Case {
        std::string name;
        std::string script;
        std::chrono::seconds limit;
        bool stop;             // a stop is requested once the run guard is stopped
        std::string expected;  // status and output, "timed out" or "cancelled"
    };
    const Case cases[] = {
        // Its output ends first, and a limit far above the hang bound: the program's end is seen
        // while its run guard cannot report it.
        {"stops its run guard and exits", record + "echo done; exec >&- 2>&-; " + stopRunGuard,
         std::chrono::seconds(600), false, "0 done\n"},
        {"stops its run guard and runs on", record + stopRunGuard + "exec sleep 300",
         std::chrono::seconds(2), false, "timed out"},
        {"stops its run guard, then the owner stops", record + stopRunGuard + "exec sleep 300",
         std::chrono::seconds(600), true, "cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pidFile = folder / (c.name + ".pid");
        sys::launcher::Spec spec;
        spec.argv = {"/bin/sh", "-c", c.script, pidFile.string()};
        std::stop_source stop;
        std::thread stopper;
        if (c.stop)
            stopper = std::thread([&] {
                if (eventually([&] {
                        const pid_t runGuard = pidWrittenTo(pidFile);
                        return runGuard > 0 && stateOf(runGuard) == 'T';
                    }))
                    stop.request_stop();
            });
        std::string outcome;
        const bool returned = returns(
            [&] {
                const auto run = sys::launcher::capture(spec, c.limit, 1 << 20, stop.get_token());
                outcome = run.cancelled  ? "cancelled"
                          : run.timedOut ? "timed out"
                                         : std::to_string(run.status) + " " + run.output;
            },
            [&] { ::kill(pidWrittenTo(pidFile), SIGCONT); });
        if (stopper.joinable()) stopper.join();
        EXPECT_TRUE(returned);
        EXPECT_EQ(outcome, c.expected);
        // Not left stopped: continued (and used again) or killed.
        const pid_t runGuard = pidWrittenTo(pidFile);
        EXPECT_TRUE(eventually([&] { return stateOf(runGuard) != 'T'; })) << runGuard;
    }

    // Process::end, and a run guard held stopped from outside all the while: it is killed.
    sys::launcher::Process process(sleeping());
    const pid_t runGuard = parentOf(process.pid());
    ASSERT_GT(runGuard, 0);
    std::atomic<bool> holding = true;
    std::thread holder([&] {
        while (holding) {
            ::kill(runGuard, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool ended = returns([&] { process.end(); },
                               [&] {
                                   holding = false;
                                   ::kill(runGuard, SIGCONT);
                               });
    holding = false;
    holder.join();
    ::kill(runGuard, SIGCONT);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(eventually([&] { return stateOf(process.pid()) == '?'; }));
}

// Guards a start that waited for ever on a guard held stopped (and its waiting run guards): the
// start is bounded, and a guard that does not answer is replaced.
TEST(ProcessLauncher, AStoppedGuardIsReplaced) {
    sys::launcher::Process busy(sleeping());
    const pid_t guard = guardOf(busy);
    ASSERT_GT(guard, 0);
    ResumeAll resume;
    for (const pid_t child : childrenOf(guard))
        if (child != parentOf(busy.pid())) resume.pids.push_back(child);
    resume.pids.push_back(guard);
    for (const pid_t pid : resume.pids) ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    std::string outcome;
    const bool returned = returns(
        [&] {
            const auto run = shell("echo again");
            outcome = std::to_string(run.status) + " " + run.output;
        },
        [&] {
            for (const pid_t pid : resume.pids) ::kill(pid, SIGCONT);
        });
    EXPECT_TRUE(returned);
    EXPECT_EQ(outcome, "0 again\n");
    busy.end();
}

// Guards the program that ran twice: a start reported later than the try's wait (a loaded
// machine) was sent again to a new guard while the first run guard went on to start it, so its
// output came twice. Waits around a start's own time make the try give up at every step of it; a
// start either fails or runs its program once.
TEST(ProcessLauncher, AStartThatWasGivenUpNeverRunsTwice) {
    using std::chrono::microseconds;
    const microseconds waits[] = {microseconds(0), microseconds(1'000), microseconds(5'000),
                                  microseconds(20'000), microseconds(100'000)};
    int started = 0;
    for (const microseconds wait : waits) {
        for (int round = 0; round < 40; ++round) {
            sys::launcher::Spec spec;
            spec.argv = {"/bin/sh", "-c", "echo once"};
            spec.startWait = wait;
            try {
                const auto run = sys::launcher::capture(spec, std::chrono::minutes(10), 1 << 16);
                EXPECT_EQ(std::to_string(run.status) + " " + run.output, "0 once\n")
                    << wait.count() << " µs, round " << round;
                ++started;
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again) << error.what();
            }
        }
    }
    ::testing::Test::RecordProperty("started", started);
}

// What a program starts with that another process of the user can change from outside.
sys::launcher::Captured startState() {
    return shell(
        "cat /proc/self/limits; nice; cat /proc/self/oom_score_adj /proc/self/coredump_filter; "
        "grep Cpus_allowed_list /proc/self/status; ionice; chrt -p $$ | sed 's/.*: //'");
}

// Guards run guards changed while they waited: a program found its waiting siblings through the
// guard's list of children and reniced and prlimited them, or wrote oom_score_adj and
// coredump_filter of its run guard, and later programs started on those run guards inherited it.
// The whole start is checked right before each start.
TEST(ProcessLauncher, AProgramCannotChangeTheStartOfWaitingRunGuards) {
    // Each change goes to the program's run guard and to every run guard waiting beside it.
    const std::string siblings =
        "g=$(cut -d' ' -f4 /proc/$PPID/stat)\n"
        "for i in $(seq 600); do\n"
        "  others=$(tr ' ' '\\n' </proc/$g/task/$g/children | grep -vx \"$PPID\" | grep .)\n"
        "  [ -n \"$others\" ] && break; sleep 0.1\n"
        "done\n"
        "for p in $PPID $others; do ";
    struct Case {
        std::string name;
        std::string change;  // of the run guard $p
    };
    const Case cases[] = {
        {"nice and limits",
         "renice -n 15 -p $p && prlimit --pid $p --nofile=64:64 --core=unlimited"},
        {"oom_score_adj", "echo 500 >/proc/$p/oom_score_adj"},
        {"coredump_filter", "echo 0x7f >/proc/$p/coredump_filter"},
        {"policy, affinity and I/O priority",
         "chrt -b -p 0 $p && taskset -p 1 $p && ionice -c 3 -p $p"},
    };
    const auto expected = startState();
    ASSERT_EQ(expected.status, 0) << expected.error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto changed = shell(siblings + c.change + " || exit 1; done");
        ASSERT_EQ(changed.status, 0) << changed.error;
        // Several, so that one of them would come to each changed run guard if it were used.
        for (int run = 0; run < 4; ++run)
            EXPECT_EQ(startState().output, expected.output) << "run " << run;
    }
}

std::string ownLimits() {
    return testing::readFile("/proc/self/limits");
}

// Guards a run guard that was used again after its program had changed it: `prlimit` and `renice`
// of the run guard gave every later program on it 64 open files, unlimited core files and nice 15.
TEST(ProcessLauncher, AProgramCannotChangeTheStartOfLaterPrograms) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    const std::string expected = ownLimits() + std::to_string(nice) + "\n";
    const auto changed =
        shell("prlimit --pid $PPID --nofile=64:64 --core=unlimited && renice -n 15 -p $PPID");
    ASSERT_EQ(changed.status, 0) << changed.error;
    // Several, so that one of them would come to the changed run guard if it were kept.
    for (int run = 0; run < 4; ++run) {
        const auto later = shell("cat /proc/self/limits; nice");
        EXPECT_EQ(later.output, expected) << "run " << run;
    }
}

// Puts the folder, umask and resource limits of this process back at the end of a test.
class ProcessStateRestore {
public:
    ProcessStateRestore() : folder_(std::filesystem::current_path()), umask_(::umask(022)) {
        ::umask(umask_);
        ::getrlimit(RLIMIT_CORE, &core_);
        ::getrlimit(RLIMIT_NOFILE, &files_);
    }
    ~ProcessStateRestore() {
        std::filesystem::current_path(folder_);
        ::umask(umask_);
        ::setrlimit(RLIMIT_CORE, &core_);
        ::setrlimit(RLIMIT_NOFILE, &files_);
    }
    ProcessStateRestore(const ProcessStateRestore&) = delete;
    ProcessStateRestore& operator=(const ProcessStateRestore&) = delete;

    const rlimit& core() const { return core_; }
    const rlimit& files() const { return files_; }

private:
    std::filesystem::path folder_;
    mode_t umask_;
    rlimit core_{};
    rlimit files_{};
};

// Guards the folder, umask and limits a program got: the owner's as of the guard's start, not the
// caller's at the launch.
TEST(ProcessLauncher, AProgramGetsTheCallersFolderUmaskAndLimitsAtItsLaunch) {
    ASSERT_EQ(shell("true").status, 0);  // the guard starts with what the owner had then
    const testing::TempFolder folder;
    const ProcessStateRestore restore;
    std::filesystem::current_path(folder.path());
    ::umask(027);
    rlimit core = restore.core();
    core.rlim_cur = core.rlim_cur == 0 ? std::min<rlim_t>(core.rlim_max, 1 << 20) : 0;
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
    rlimit files = restore.files();
    files.rlim_cur -= 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    const auto run = shell("umask; pwd -P; cat /proc/self/limits");
    EXPECT_EQ(run.output, "0027\n" + folder.path().string() + "\n" + ownLimits());
}

// Kills a process left running at the end of a test (pid 0: none).
struct KillAtEnd {
    std::atomic<pid_t> pid = 0;
    ~KillAtEnd() {
        if (pid > 0 && stateOf(pid) != '?') ::kill(pid, SIGKILL);
    }
};

// Guards the daemons of a run guard that was killed: its program died by its parent-death
// signal, but what it had started with setsid and a double fork was collected by no one and ran
// on.
TEST(ProcessLauncher, KillingARunGuardEndsItsProgramsDaemons) {
    const testing::TempFolder folder;
    const auto pidFile = folder / "daemon.pid";
    sys::launcher::Spec spec;
    spec.argv = {"/bin/sh", "-c",
                 "(setsid /bin/sh -c 'echo $$ >\"$1.part\" && mv \"$1.part\" \"$1\" && "
                 "exec sleep 300' daemon \"$0\" &); exec sleep 300",
                 pidFile.string()};
    sys::launcher::Process process(spec);
    KillAtEnd daemon;
    ASSERT_TRUE(eventually([&] { return pidWrittenTo(pidFile) > 0; }));
    daemon.pid = pidWrittenTo(pidFile);
    ASSERT_EQ(::getsid(daemon.pid), daemon.pid);
    const pid_t runGuard = parentOf(process.pid());
    ASSERT_GT(runGuard, 0);
    ASSERT_EQ(::kill(runGuard, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return stateOf(daemon.pid) == '?'; }));
    process.end();
}

}  // namespace
}  // namespace kovari

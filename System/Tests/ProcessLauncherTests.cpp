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
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "System/Testing/TestBasics.hpp"

namespace kovari {
namespace {

long fieldOf(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name)) return std::stol(line.substr(name.size()));
    return -1;
}

pid_t parentOf(pid_t pid) {
    return static_cast<pid_t>(fieldOf("/proc/" + std::to_string(pid) + "/status", "PPid:"));
}

// The guard of a started program: its run guard's parent.
pid_t guardOf(const sys::ProcessLauncher::Process& process) {
    return parentOf(parentOf(process.pid()));
}

// A program that runs until it is ended.
sys::ProcessLauncher::Spec sleeping() {
    sys::ProcessLauncher::Spec spec;
    spec.argv = {"/usr/bin/sleep", "300"};
    return spec;
}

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
    sys::ProcessLauncher::Process process(sleeping());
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
    sys::ProcessLauncher::Process first(sleeping());
    sys::ProcessLauncher::Process second(sleeping());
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
    sys::ProcessLauncher::Process process(sleeping());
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

// The state letter in /proc/<pid>/stat ('Z' for a program that has exited but is not reaped yet),
// or '?' when the process is gone.
char stateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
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
    sys::ProcessLauncher::Process process(sleeping());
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
    sys::ProcessLauncher::Process running(sleeping());
    const pid_t guard = guardOf(running);
    ASSERT_GT(guard, 0);
    ASSERT_EQ(::kill(guard, SIGKILL), 0);
    // A bound that only catches a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stateOf(guard) != 'Z' && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(stateOf(guard), 'Z');

    sys::ProcessLauncher::Spec next;
    next.argv = {"/bin/sh", "-c", "echo again"};
    const auto run = sys::ProcessLauncher::capture(next, std::chrono::seconds(60), 1 << 20);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "again\n");
    running.end();
    EXPECT_EQ(stateOf(running.pid()), '?');
}

// Waits until `condition` holds, with a bound that only catches a hang; whether it holds.
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

sys::ProcessLauncher::Captured shell(const std::string& script) {
    sys::ProcessLauncher::Spec spec;
    spec.argv = {"/bin/sh", "-c", script};
    return sys::ProcessLauncher::capture(spec, std::chrono::seconds(60), 1 << 20);
}

// Guards launches made right after the guard was killed: a quarter of them failed with EAGAIN
// (their requests went into a socket no guard read), and with another run busy each first waited
// for that run to end.
TEST(ProcessLauncher, EveryLaunchRightAfterTheGuardIsKilledStarts) {
    sys::ProcessLauncher::Process busy(sleeping());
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

// The pid a program wrote to `file` (a whole line), or 0 while there is none.
pid_t pidWrittenTo(const std::filesystem::path& file) {
    std::ifstream in(file);
    long pid = 0;
    return in >> pid ? static_cast<pid_t>(pid) : 0;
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
    sys::ProcessLauncher::Spec spec;
    spec.argv = {"/bin/sh", "-c",
                 "(setsid /bin/sh -c 'echo $$ >\"$1.part\" && mv \"$1.part\" \"$1\" && "
                 "exec sleep 300' daemon \"$0\" &); exec sleep 300",
                 pidFile.string()};
    sys::ProcessLauncher::Process process(spec);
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

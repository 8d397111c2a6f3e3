// The launcher's guard process, beyond what the tool runner and server tests show.
#include "System/ProcessLauncher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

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
    ProcessLauncher::Spec spec;
    spec.argv = {"/usr/bin/sleep", "300"};
    ProcessLauncher::Process process(spec);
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
    ProcessLauncher::Spec spec;
    spec.argv = {"/usr/bin/sleep", "300"};
    ProcessLauncher::Process first(spec);
    ProcessLauncher::Process second(spec);
    const pid_t guard = parentOf(parentOf(first.pid()));
    ASSERT_GT(guard, 0);
    EXPECT_EQ(parentOf(parentOf(second.pid())), guard);
    EXPECT_NE(parentOf(first.pid()), parentOf(second.pid()));
}

// Guards a server's guard that kept the Core's memory of the moment it was started: once the
// program runs, the guard gives up its copy of the Core's large mappings.
TEST(ProcessLauncher, TheGuardDoesNotKeepTheCoresMemory) {
    constexpr std::size_t size = 256u << 20;
    auto block = std::make_unique<char[]>(size);
    std::memset(block.get(), 7, size);
    ProcessLauncher::Spec spec;
    spec.argv = {"/usr/bin/sleep", "300"};
    ProcessLauncher::Process process(spec);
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
    ProcessLauncher::Spec spec;
    spec.argv = {"/usr/bin/sleep", "300"};
    ProcessLauncher::Process process(spec);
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
    ProcessLauncher::Spec spec;
    spec.argv = {"/usr/bin/sleep", "300"};
    ProcessLauncher::Process running(spec);
    const pid_t guard = parentOf(parentOf(running.pid()));
    ASSERT_GT(guard, 0);
    ASSERT_EQ(::kill(guard, SIGKILL), 0);
    // A bound that only catches a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stateOf(guard) != 'Z' && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(stateOf(guard), 'Z');

    ProcessLauncher::Spec next;
    next.argv = {"/bin/sh", "-c", "echo again"};
    const auto run = ProcessLauncher::capture(next, std::chrono::seconds(60), 1 << 20);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "again\n");
    running.end();
    EXPECT_EQ(stateOf(running.pid()), '?');
}

}  // namespace
}  // namespace kovari

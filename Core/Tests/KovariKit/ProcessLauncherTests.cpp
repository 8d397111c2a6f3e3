// The launcher's guard process, beyond what the tool runner and server tests show.
#include "System/ProcessLauncher.hpp"

#include <gtest/gtest.h>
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

// Guards the guard that was a fork of the Core: each start copied the Core's page tables and
// memory (its cost grew with the Core's heap), and the guards carried the Core's name, so a kill
// by that name took them along and left the tools' detached children running. The guard is a
// program of its own, the launcher's child, each process leading a group of its own.
TEST(ProcessLauncher, TheGuardIsAProgramOfItsOwn) {
    ProcessLauncher::Spec spec;
    spec.argv = {"/usr/bin/sleep", "300"};
    ProcessLauncher::Process process(spec);
    const pid_t guard = parentOf(process.pid());
    ASSERT_GT(guard, 0);
    EXPECT_EQ(parentOf(guard), ::getpid());
    const auto program =
        std::filesystem::read_symlink("/proc/" + std::to_string(guard) + "/exe").filename();
    EXPECT_EQ(program, "kovari-guard");
    EXPECT_EQ(commandName(guard), "kovari-guard");
    // Nor does its command line look like the program's (pkill -f, a search by --port).
    std::ifstream cmdline("/proc/" + std::to_string(guard) + "/cmdline");
    const std::string line((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_EQ(line.find("/usr/bin/sleep"), std::string::npos) << line;
    EXPECT_EQ(::getpgid(guard), guard);
    EXPECT_EQ(::getpgid(process.pid()), process.pid());
    process.end();
    EXPECT_TRUE(process.hasExited());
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

}  // namespace
}  // namespace kovari

// What the launcher's tests share: processes by their /proc entries, waits on conditions with a
// bound that only catches a hang, and a program that runs until it is ended.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ios>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "System/ProcessLauncher.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari::launchertest {

// A file of a process under /proc; "" when the process is gone, also while it is read.
inline std::string procFile(const std::string& path) {
    try {
        return testing::readFile(path);
    } catch (const std::ios_base::failure&) {
        return "";  // the read of a process that has just gone fails with ESRCH
    }
}

inline long fieldOf(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name)) return std::stol(line.substr(name.size()));
    return -1;
}
inline pid_t parentOf(pid_t pid) {
    return static_cast<pid_t>(fieldOf("/proc/" + std::to_string(pid) + "/status", "PPid:"));
}
// The guard of a started program: its run guard's parent.
inline pid_t guardOf(const sys::launcher::Process& process) {
    return parentOf(parentOf(process.pid()));
}
// A program that runs until it is ended.
inline sys::launcher::Spec sleeping() {
    sys::launcher::Spec spec;
    spec.argv = {"/usr/bin/sleep", "300"};
    return spec;
}
// The state letter in /proc/<pid>/stat ('Z' for a program that has exited but is not reaped yet),
// or '?' when the process is gone.
inline char stateOf(pid_t pid) {
    const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}
// Waits until `condition` holds, with a bound that only catches a hang; whether it holds.
inline bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}
// The pid a program wrote to `file` (a whole line), or 0 while there is none.
inline pid_t pidWrittenTo(const std::filesystem::path& file) {
    std::ifstream in(file);
    long pid = 0;
    return in >> pid ? static_cast<pid_t>(pid) : 0;
}
// The pids in /proc/<pid>/task/<pid>/children.
inline std::vector<pid_t> childrenOf(pid_t pid) {
    const std::string id = std::to_string(pid);
    std::istringstream list(procFile("/proc/" + id + "/task/" + id + "/children"));
    std::vector<pid_t> children;
    for (long child = 0; list >> child;) children.push_back(static_cast<pid_t>(child));
    return children;
}
// Runs `work` on a thread of its own; whether it came back within a bound that only catches a
// hang. A run that hangs is let go on (`unstick`) so that the thread can be joined.
inline bool returns(const std::function<void()>& work, const std::function<void()>& unstick) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    while (!returned && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        unstick();
    thread.join();
    return returned;
}

}  // namespace kovari::launchertest

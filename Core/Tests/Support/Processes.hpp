// Test helpers: whether processes that a stand-in recorded are gone.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kovari::testing {

// How long a wait below may take before it counts as a hang: far above what a loaded two-core
// machine needs to start, end or reap a few processes.
inline constexpr std::chrono::seconds processHangBound{240};

// How many times its product limit a real tool (aws v1, terraform) gets in a test that needs its
// judgement: beside a burner on every core aws v1 took over 40 s, its limit, for one line, and a
// line left unchecked is not what such a test asks. A hang is still caught by the limit.
inline constexpr double realToolTimeScale = 5;

// A small /proc file's text, empty when it cannot be read. Read with plain read(): a process that
// ends while its file is read makes read() fail with ESRCH, which a C++ stream turns into an
// exception.
inline std::string procText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(fd);
    return text;
}

// The number of threads /proc lists for a process (0 when it cannot be read).
inline std::size_t threadCount(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error),
         end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

// Gone: no such process, or only a zombie left for a parent that is not ours to reap. A killed
// process's first thread turns zombie while its other threads may still be ending, holding its
// files (a listening socket): it is gone once no other thread is left.
inline bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
    if (text.empty()) return ::kill(pid, 0) != 0 && errno == ESRCH;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z' &&
           threadCount(pid) <= 1;
}

// Whether `pid` is still a live process whose command line holds `word`. A pid the system has
// given to another process since is not it: pids wrap around within seconds on a busy machine
// with a small pid range.
inline bool runsCommand(pid_t pid, const std::string& word) {
    if (processGone(pid)) return false;
    return procText("/proc/" + std::to_string(pid) + "/cmdline").find(word) != std::string::npos;
}

// The parent pid in /proc/<pid>/stat, -1 when it cannot be read.
inline pid_t parentOf(pid_t pid) {
    const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) return -1;
    return static_cast<pid_t>(std::atol(text.c_str() + close + 4));
}

// Every process below `root` (children, their children, ...), from one look at /proc.
inline std::vector<pid_t> descendantsOf(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::atol(name.c_str()));
        parents.emplace_back(pid, parentOf(pid));
    }
    std::vector<pid_t> found{root};
    for (std::size_t next = 0; next < found.size(); ++next)
        for (const auto& [pid, parent] : parents)
            if (parent == found[next]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// A process's name as killall and pkill match it, empty when it is gone.
inline std::string commandName(pid_t pid) {
    std::string name = procText("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// What `killall -9 <name>` does, but only to `root` and the processes below it (never to
// another test's): SIGKILL to each of them that carries the name, the deepest first, so that
// none of them sees another go before it is killed itself.
inline void killByName(pid_t root, const std::string& name) {
    std::vector<pid_t> all = descendantsOf(root);
    all.insert(all.begin(), root);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (commandName(*it) == name) ::kill(*it, SIGKILL);
}

// The pids a stand-in wrote to `file`, one a line.
inline std::vector<pid_t> recordedPids(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<pid_t> pids;
    for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Waits (a bound that only catches a hang) until `file` lists `count` pids; returns them.
// A `writer` given (the process whose run writes them) ends the wait as soon as it is gone, so a
// run that failed early is not waited on until the hang bound.
inline std::vector<pid_t> awaitPids(const std::filesystem::path& file, std::size_t count,
                                    pid_t writer = 0) {
    const auto until = std::chrono::steady_clock::now() + processHangBound;
    auto pids = recordedPids(file);
    while (pids.size() < count && std::chrono::steady_clock::now() < until &&
           (writer == 0 || !processGone(writer))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pids = recordedPids(file);
    }
    return pids;
}

// Waits (a bound that only catches a hang) until every pid is gone; true when they are.
inline bool awaitGone(const std::vector<pid_t>& pids) {
    const auto until = std::chrono::steady_clock::now() + processHangBound;
    auto allGone = [&] {
        for (pid_t pid : pids)
            if (!processGone(pid)) return false;
        return true;
    };
    while (!allGone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return allGone();
}

}  // namespace kovari::testing

// Test helpers: whether processes that a stand-in recorded are gone.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kovari::testing {

// Gone: no such process, or only a zombie left for a parent that is not ours to reap.
inline bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The pids a stand-in wrote to `file`, one a line.
inline std::vector<pid_t> recordedPids(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<pid_t> pids;
    for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Waits (a bound that only catches a hang) until `file` lists `count` pids; returns them.
inline std::vector<pid_t> awaitPids(const std::filesystem::path& file, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto pids = recordedPids(file);
    while (pids.size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pids = recordedPids(file);
    }
    return pids;
}

// Waits (a bound that only catches a hang) until every pid is gone; true when they are.
inline bool awaitGone(const std::vector<pid_t>& pids) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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

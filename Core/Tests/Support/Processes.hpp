// Test helpers: whether processes that a stand-in recorded are gone.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kovari::testing {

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

// Gone: no such process, or only a zombie left for a parent that is not ours to reap.
inline bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
    if (text.empty()) return ::kill(pid, 0) != 0 && errno == ESRCH;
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

// RAII owners for a file descriptor and a child process (spawn with pipes, poll, terminate, reap).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kovari::shell {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

// What to start: the program, its arguments (without argv[0]), environment additions or
// replacements, and where standard error goes (-1: the null device).
struct SpawnSpec {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env_set;
    int stderr_fd = -1;
};

class ChildProcess;

// A started child with the writing end of its stdin and the reading end of its stdout.
struct SpawnedChild;

// Owns one child process, started in a process group of its own. Not shared across threads: the
// Core slot's lock guards it. The pid is signalled only while the child is not yet reaped, so a
// recycled pid is never hit; the destructor kills and reaps a child that is still running.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Asks without blocking; reaps the child when it has ended. A failed question counts as ended.
    bool has_ended();
    // Blocks until the child ends and reaps it; its wait status.
    int wait();
    // SIGTERM to the group, up to `grace` for it to end, then SIGKILL; always reaps.
    void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(500));
    // The wait status once reaped.
    std::optional<int> status() const { return status_; }

private:
    bool reaped() const { return pid_ < 0 || status_.has_value(); }
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct SpawnedChild {
    ChildProcess process;
    UniqueFd stdin_write;
    UniqueFd stdout_read;
};

// Starts the program with piped stdin and stdout. On failure: the errno of the failed step.
std::variant<SpawnedChild, int> spawn_child(const SpawnSpec& spec);

// Writes all of `bytes` (retrying on EINTR and partial writes). Returns errno on failure; a closed
// reader gives EPIPE, never a signal.
std::optional<int> write_all(int fd, std::string_view bytes);

}  // namespace kovari::shell

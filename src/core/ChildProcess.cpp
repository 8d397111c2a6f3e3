// Child processes with pipes: posix_spawn in a process group of its own, polling, terminating,
// reaping.
#include "core/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace kovari::shell {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor in reset() and then keep -1.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // Back to -1, so a second reset() or the destructor cannot close a number the system has since
    // given to another file.
    fd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The old child must be gone before its pid is overwritten, or nothing could reap it. With
        // zero grace, SIGKILL follows SIGTERM after a single has_ended() check.
        if (!reaped()) terminate(std::chrono::milliseconds(0));
        // At -1 the source counts as reaped, so its destructor leaves the child alone.
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (!reaped()) terminate(std::chrono::milliseconds(0));
}

bool ChildProcess::has_ended() {
    if (reaped()) return true;
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    // With WNOHANG, 0 means the child still runs; its pid means it has just been reaped.
    if (result == 0) return false;
    if (result == pid_) {
        status_ = status;
    } else {
        status_ = -1;  // the question failed: count the child as gone, never signal it again
    }
    return true;
}

int ChildProcess::wait() {
    if (!reaped()) {
        int status = 0;
        pid_t result;
        while ((result = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        status_ = result == pid_ ? status : -1;
    }
    return *status_;
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (reaped()) return;
    // The child leads its own group; the group id stays ours until the leader is reaped.
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    // has_ended() is asked before the clock, so even zero grace checks once. With 500 ms and 10 ms
    // sleeps, that is at most about 50 checks.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!has_ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once has_ended() has reaped the leader, its pid may be reused, so no further signal goes
    // out.
    if (reaped()) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
}

namespace {

// Environment for the child: ours, with the named variables set or replaced.
std::vector<std::string> child_environment(const SpawnSpec& spec) {
    std::map<std::string, std::string> overrides(spec.env_set.begin(), spec.env_set.end());
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // "PATH=/usr/bin" gives "PATH"; an entry without '=' is taken whole as its name.
        const std::string name = text.substr(0, text.find('='));
        // An inherited variable that is overridden is dropped here, so the child never gets two
        // entries of that name.
        if (!overrides.contains(name)) out.push_back(text);
    }
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into `texts`, which must outlive them unchanged. The closing null marks the
// end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::variant<SpawnedChild, int> spawn_child(const SpawnSpec& spec) {
    int input[2];
    int output[2];
    // Close-on-exec keeps these descriptors out of the child, which gets only the dup2 copies. If
    // it inherited the writing end of its own stdin, it would never read end of file there.
    if (::pipe2(input, O_CLOEXEC) != 0) return errno;
    // Owned at once, so that a failure of the second pipe closes the first.
    UniqueFd inRead(input[0]), inWrite(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) return errno;
    UniqueFd outRead(output[0]), outWrite(output[1]);
    // Declared out here because the descriptor must stay open until posix_spawn has copied it.
    UniqueFd nullDevice;
    int stderrFd = spec.stderr_fd;
    if (stderrFd < 0) {
        nullDevice = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        stderrFd = nullDevice.get();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    // If the null device could not be opened, stderrFd is still -1 and the child keeps the shell's
    // standard error.
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: a terminal's Ctrl-C does not reach the Core, and stopping reaches its
    // children too. Signals the shell ignores (SIGPIPE) are restored to their defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The child would otherwise inherit the calling thread's blocked signals, and a blocked
    // SIGTERM would hold up terminate().
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Group 0 makes the child's own pid its group id, which terminate() relies on when it signals
    // -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Each attribute set above takes effect only through its flag here.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argTexts{spec.program.string()};
    argTexts.insert(argTexts.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> envTexts = child_environment(spec);
    std::vector<char*> argv = pointers(argTexts);
    std::vector<char*> envp = pointers(envTexts);

    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno, and it does not search
    // PATH.
    const int result =
        ::posix_spawn(&pid, spec.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return result;
    // inRead and outWrite close on return. If the shell kept outWrite, reading the child's stdout
    // would never reach end of file.
    return SpawnedChild{ChildProcess(pid), std::move(inWrite), std::move(outRead)};
}

std::optional<int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL does not apply to pipes; the shell ignores SIGPIPE instead (see CoreRelay).
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A pipe may take only part: if 4 of 10 bytes went out, the next round writes the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return std::nullopt;
}

}  // namespace kovari::shell

#include "KovariEngine/ChildProcess.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

extern char** environ;

namespace kovari {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           int outputFd) {
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls are
    // made.
    std::vector<std::string> argvStrings;
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        throw std::system_error(errno, std::generic_category(), "/dev/null");
    }
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(nullFd);
        throw std::system_error(error, std::generic_category(), "pipe");
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // SIGKILL, not SIGTERM: a server that was already stopping when the Core died takes a
        // second SIGTERM as "exit now" and can hang in exit, running on with no one to stop it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(outputFd, STDERR_FILENO);
        ::execve(argv[0], argv.data(), environ);
        const int error = errno;
        [[maybe_unused]] auto written = ::write(errorPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(nullFd);
    ::close(errorPipe[1]);
    if (pid < 0) {
        ::close(errorPipe[0]);
        throw std::system_error(forkError, std::generic_category(), "fork");
    }
    pid_ = pid;
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(errorPipe[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        throw std::system_error(execError, std::generic_category(), program);
    }
}

ChildProcess::~ChildProcess() {
    terminate(std::chrono::milliseconds(5000));
}

bool ChildProcess::isRunning() {
    if (exited_) {
        return false;
    }
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        exited_ = true;
        waitStatus_ = result == pid_ ? status : -1;
    }
    return !exited_;
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (!isRunning()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!isRunning()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!isRunning()) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    waitStatus_ = status;
}

}  // namespace kovari

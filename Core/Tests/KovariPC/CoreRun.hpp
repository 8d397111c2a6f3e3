// Runs the real kovari-pc as a child process with piped standard input, output and error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace kovari::testing {

inline std::string corePath() {
    return KOVARI_BINARY_DIR "/Core/KovariPC/kovari-pc";
}

// One kovari-pc child; the destructor kills and reaps it if it still runs.
class CoreProcess {
public:
    explicit CoreProcess(const std::vector<std::string>& arguments) {
        int in[2], out[2], err[2];
        (void)::pipe2(in, O_CLOEXEC);
        (void)::pipe2(out, O_CLOEXEC);
        (void)::pipe2(err, O_CLOEXEC);
        std::vector<std::string> argv{corePath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& argument : argv) {
            pointers.push_back(argument.data());
        }
        pointers.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~CoreProcess() {
        closeInput();
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdout_);
        ::close(stderr_);
    }

    pid_t pid() const { return pid_; }
    // Ends the Core the hard way (kill -9) and reaps it.
    void killHard() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }

    void write(const std::string& text) { (void)::write(stdin_, text.data(), text.size()); }
    void closeInput() {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
    }

    // Only catches a hang: a loaded two-core machine has needed 11 s for a "tools" reply alone.
    static constexpr std::chrono::seconds hangBound{240};

    // Reads standard output until `done` holds for what arrived (or `limit` passes); returns all of
    // it.
    template <class Done>
    std::string readUntil(Done done, std::chrono::seconds limit = hangBound) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(out_) && std::chrono::steady_clock::now() < deadline) {
            if (!pump(100)) {
                break;
            }
        }
        return out_;
    }

    // Closes nothing; waits for the exit (`limit` at most) collecting both outputs. Returns the
    // exit code, -1 when it did not exit in time.
    int wait(std::chrono::seconds limit = hangBound) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pump(50);
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (pump(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    // Moves what is readable into the buffers; false when both pipes are at their end.
    bool pump(int timeoutMs) {
        pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) <= 0) {
            return !(outClosed_ && errClosed_);
        }
        char buffer[65536];
        if (fds[0].revents != 0 && !outClosed_) {
            const auto got = ::read(stdout_, buffer, sizeof buffer);
            got > 0 ? (void)out_.append(buffer, static_cast<std::size_t>(got))
                    : (void)(outClosed_ = true);
        }
        if (fds[1].revents != 0 && !errClosed_) {
            const auto got = ::read(stderr_, buffer, sizeof buffer);
            got > 0 ? (void)err_.append(buffer, static_cast<std::size_t>(got))
                    : (void)(errClosed_ = true);
        }
        return !(outClosed_ && errClosed_);
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    bool exited_ = false, outClosed_ = false, errClosed_ = false;
    std::string out_, err_;
};

struct CoreResult {
    int code;
    std::string out;
    std::string err;
};

inline CoreResult runCore(const std::vector<std::string>& arguments) {
    CoreProcess core(arguments);
    core.closeInput();
    const int code = core.wait();
    return {code, core.out(), core.err()};
}

}  // namespace kovari::testing

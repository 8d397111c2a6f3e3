// ChildProcess: one started child (a llama-server) that is always reaped and never signalled after
// it is gone.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

namespace kovari {

// Owned by one thread at a time (LlamaServer serialises its use). The pid is kept unreaped until
// the child is known to have exited, so a signal can never reach a recycled pid.
class ChildProcess {
public:
    // Starts `program` with `arguments` (argv[1..]), stdin from /dev/null and stdout and stderr
    // into `outputFd`, in the caller's environment. The child gets SIGKILL if the starting thread
    // dies (PR_SET_PDEATHSIG), so a crashed Core leaves no servers behind. Throws std::system_error
    // when the program cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 int outputFd);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Terminates and reaps a child that still runs.
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Reaps without blocking; false once the child has exited.
    bool isRunning();
    // The status waitpid gave once the child was reaped; -1 before, or when it is unknown.
    int waitStatus() const { return waitStatus_; }
    // SIGTERM, up to `grace` for the child to leave, then SIGKILL; always reaps.
    void terminate(std::chrono::milliseconds grace);

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int waitStatus_ = -1;
};

}  // namespace kovari

// ChildProcess: one started child (a llama-server) that is always reaped and never signalled after
// it is gone.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "System/ProcessLauncher.hpp"

namespace kovari {

// Owned by one thread at a time (LlamaServer serialises its use). Started through the launcher, so
// the child and everything it starts end with their owner and also when the Core itself ends,
// however it ends.
class ChildProcess {
public:
    // Starts `program` with `arguments` (argv[1..]), stdin from /dev/null and stdout and stderr
    // into `outputFd`, in the caller's environment. Throws std::system_error when the program
    // cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 int outputFd);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Terminates and reaps a child that still runs.
    ~ChildProcess();

    pid_t pid() const { return process_->pid(); }
    // Reaps without blocking; false once the child has exited.
    bool isRunning();
    // SIGTERM, up to `grace` for the child to leave, then SIGKILL to it and everything it started;
    // always reaps.
    void terminate(std::chrono::milliseconds grace);
    // The status waitpid gave once the child was reaped; -1 before, or when it is unknown.
    int waitStatus() const { return process_->status(); }

private:
    std::unique_ptr<sys::launcher::Process> process_;
};

}  // namespace kovari

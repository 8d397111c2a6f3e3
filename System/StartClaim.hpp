// StartClaim: one program's start under the owner's guard. The start's claim decides whether a
// request that was given up may still start, so a program runs at most once per launch.
#pragma once

#include <sys/types.h>

#include "System/ProcessLauncher.hpp"
#include "System/UniqueFd.hpp"

namespace kovari::sys::launcher {

// A started program: its pid and the owner's ends of its run.
struct Started {
    pid_t pid = -1;
    UniqueFd commands;
    UniqueFd reports;
    UniqueFd pidfd;
    UniqueFd runGuard;
};

// Starts the program of `spec`, trying again (up to maxStartAttempts) only where no start can have
// happened; waits up to `until` or the stop of `wake` (may be null). Throws std::system_error as
// Process's constructor says; ETIMEDOUT when `until` came first, ECANCELED when stopped.
Started startProgram(const Spec& spec, Clock::time_point until, const StopWake* wake);

}  // namespace kovari::sys::launcher

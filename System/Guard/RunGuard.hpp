// RunGuard: the guard of one run, and the few raw helpers the whole guard program shares.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>

#include "System/GuardProtocol.hpp"

namespace kovari::sys::guard {

// One program to start: what a request carried, parsed in place.
struct Plan {
    const char* folder;        // nullptr: the caller's own (at folderDescriptor)
    char* const* argv;         // the program's; argv[0] is its path
    char* const* environment;  // the program's whole environment
    std::uint32_t umask;       // the caller's, or unknownUmask
    const Limit* limits;       // the caller's, limitCount of them
    bool confined;             // a Landlock ruleset at rulesetDescriptor binds the program
};

// What a program inherits from its run guard that another process of the same user can change
// from outside (prlimit, renice, chrt, taskset, ionice, a write to /proc/<pid>/oom_score_adj or
// coredump_filter): compared whole, so every field is set.
struct Start {
    rlimit limits[limitCount];
    int nice;
    int policy;
    int ioPriority;
    cpu_set_t cpus;
    long oomScoreAdjust;  // unreadableValue where /proc does not say
    long coredumpFilter;
};
inline constexpr long unreadableValue = -1'000'000;

// This process's start.
Start startOf();
bool sameStart(const Start& one, const Start& other);

// Makes this process the subreaper of everything below it (so a grandchild that calls setsid or
// double-forks is still found).
void becomeSubreaper();

// With the run's descriptors in place (see GuardProtocol.hpp) and this process's start as it was
// made, `own`: starts the program, reports its start and end, and returns once nothing is left
// below this process: by itself, or after killing everything when the run is let go of. When
// `guard` (this process's parent) leaves meanwhile, the request socket is let go of at once, so
// requests sent to it end instead of waiting for this run. False when the start that the program
// would have inherited was no longer `own` (changed from outside): then nothing was started or
// reported, and this process must not take another request.
bool runGuard(const Plan& plan, const Start& own, pid_t guard);

// Writes one whole report record to `fd`.
void writeReport(int fd, std::int32_t kind, std::int32_t value);

// SIGKILL to every child of this process (a child's pid stays its own until it is reaped) except
// the `sparedCount` pids in `spared`; returns how many were killed.
int killChildren(const pid_t* spared, int sparedCount);

// Closes every descriptor from `first` on: nothing of the launcher that was not marked
// close-on-exec reaches a program.
void closeFrom(int first);

// The guard ignores what a terminal or a stray kill sends, so it can always clean up; SIGCHLD is
// blocked except inside ppoll, where it interrupts the wait.
void guardSignals();

// The decimal number that is all of `text`, or -1.
long numberOf(const char* text);

}  // namespace kovari::sys::guard

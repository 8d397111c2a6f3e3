// RunGuard: the guard of one run, and the few raw helpers the whole guard program shares.
#pragma once

#include <cstdint>

namespace kovari::guard {

// One program to start: what a request carried, parsed in place.
struct Plan {
    const char* folder;        // nullptr: the guard's own
    char* const* argv;         // the program's; argv[0] is its path
    char* const* environment;  // the program's whole environment
};

// Makes this process the subreaper of everything below it (so a grandchild that calls setsid or
// double-forks is still found).
void becomeSubreaper();

// With the run's descriptors at 0-4 (see GuardProtocol.hpp): starts the program, reports its start
// and end, and returns once nothing is left below this process: by itself, or after killing
// everything when the run is let go of.
void runGuard(const Plan& plan);

// Writes one whole report record to `fd`.
void writeReport(int fd, std::int32_t kind, std::int32_t value);

// Closes every descriptor from `first` on: nothing of the launcher that was not marked
// close-on-exec reaches a program.
void closeFrom(int first);

// The guard ignores what a terminal or a stray kill sends, so it can always clean up; SIGCHLD is
// blocked except inside ppoll, where it interrupts the wait.
void guardSignals();

// The decimal number that is all of `text`, or -1.
long numberOf(const char* text);

}  // namespace kovari::guard

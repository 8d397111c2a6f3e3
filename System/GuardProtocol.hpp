// GuardProtocol: what the launcher and its guard program (kovari-guard) say to each other.
#pragma once

#include <cstdint>

namespace kovari::guard {

// The guard's name on disk, found beside the running program (see ProcessLauncher.cpp).
inline constexpr const char* programName = "kovari-guard";

// The guard's descriptors as the launcher starts it: the program's three streams at 0-2, then the
// command socket and the report pipe. Everything above is closed by the guard.
inline constexpr int commandDescriptor = 3;
inline constexpr int reportDescriptor = 4;
inline constexpr int firstFreeDescriptor = 5;

// The guard's arguments: its name, the launcher's pid, the program's folder (empty keeps the
// launcher's), then the program's path and arguments. Its environment is the program's.
inline constexpr int ownerArgument = 1;
inline constexpr int folderArgument = 2;
inline constexpr int programArgument = 3;

// What the guard reports on its report pipe: whole 8-byte records, each written at once.
enum : std::int32_t { reportStarted = 1, reportFailed = 2, reportExited = 3 };
struct Report {
    std::int32_t kind;
    std::int32_t value;  // the program's pid, the launch error, or the wait status
};

// What the launcher sends on its command socket; its end of file means "end everything".
inline constexpr char commandTerminate = 'T';

}  // namespace kovari::guard

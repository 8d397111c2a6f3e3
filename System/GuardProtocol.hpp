// GuardProtocol: what the launcher and its guard program (kovari-guard) say to each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovari::sys::guard {

// The guard's name on disk, found beside the running program (see GuardPool.cpp).
inline constexpr const char* programName = "kovari-guard";

// One guard serves each launcher (its owner), started once. Its descriptors: the null device at
// 0-2, the request socket (SOCK_SEQPACKET) at 5. Everything else is closed by the guard.
inline constexpr int requestDescriptor = 5;
// Its arguments: its name, then the owner's pid.
inline constexpr int ownerArgument = 1;

// A request starts one program: one message of a Request record and `size` bytes (the folder,
// empty for the caller's own, then the arguments and the environment, each ending in a zero byte),
// carrying `runDescriptors` descriptors (SCM_RIGHTS): the program's three streams, the run's
// command socket, its report socket and the caller's working folder (O_PATH). When `confined` is
// 1, a Landlock ruleset follows them, which the program is confined by from its exec on. Bytes past
// `maxInlineBytes` go in a memfd instead, sent as one more descriptor (the last), and `isInline`
// is 0. The record also carries the caller's umask and resource limits at the launch, which the
// program gets.
inline constexpr int runDescriptors = 6;
inline constexpr int limitCount = 16;  // RLIMIT_NLIMITS
inline constexpr std::uint32_t unknownUmask = ~0u;
struct Limit {
    std::uint64_t soft;
    std::uint64_t hard;
};
struct Request {
    std::uint32_t size;
    std::uint32_t argumentCount;
    std::uint32_t environmentCount;
    std::uint32_t isInline;
    std::uint32_t umask;       // unknownUmask: the run guard's
    std::uint32_t confined;    // 1: a Landlock ruleset follows the run's descriptors
    Limit limits[limitCount];  // by resource number
};
inline constexpr std::size_t maxInlineBytes = 60u << 10;
// The most a request may carry, bytes and strings; the launcher refuses more with E2BIG.
inline constexpr std::size_t maxRequestBytes = 4u << 20;
inline constexpr std::size_t maxRequestStrings = 1u << 16;

// The guard keeps run guards of its own (forks of itself) waiting on the request socket; each
// takes one request at a time, with the run's descriptors at 0-4 (the program's streams, then the
// command socket and the report socket) and the caller's folder at 7 (and the ruleset at 8) until
// the program has started. At 6 it tells the guard whether it is busy or waiting.
inline constexpr int commandDescriptor = 3;
inline constexpr int reportDescriptor = 4;
inline constexpr int newsDescriptor = 6;
inline constexpr int folderDescriptor = 7;
inline constexpr int rulesetDescriptor = 8;  // the Landlock ruleset, when the run has one
inline constexpr int firstFreeDescriptor = 9;
// A run guard's news: its pid and whether it took a request or waits again, one write each.
struct News {
    std::int32_t pid;
    std::int32_t busy;
};

// What a run guard reports on its report socket: whole 8-byte records, each written at once. The
// first says that it took the request, before it starts anything, and carries a pidfd of the run
// guard (SCM_RIGHTS) where the kernel has them: the launcher can then continue or kill the very
// run guard that holds its start. The start report carries a pidfd of the program and then one of
// the run guard.
enum : std::int32_t { reportStarted = 1, reportFailed = 2, reportExited = 3, reportTaken = 4 };
struct Report {
    std::int32_t kind;
    std::int32_t value;  // the program's pid, the launch error, or the wait status
};

// What the launcher sends on a run's command socket; its end of file means "end everything".
inline constexpr char commandTerminate = 'T';
// The start's claim, the first byte on a run's command socket: the run guard takes it right before
// it starts the program, and a launcher that gives up waiting for the start takes it back. Whoever
// takes it decides, so a request that was given up (and is tried again elsewhere) never starts.
inline constexpr char commandStart = 'S';

}  // namespace kovari::sys::guard

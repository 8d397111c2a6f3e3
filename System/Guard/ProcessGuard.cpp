// kovari-guard: the small program each launcher starts once (see System/ProcessLauncher.hpp for
// what it guarantees and GuardProtocol.hpp for how it is called).
//
// It keeps a forked spare waiting for the next request on its request socket; the spare takes it
// and becomes its run guard (RunGuard.cpp), and the guard forks the next spare. So a program's
// start costs neither a second program start nor a fork: a process that already runs starts it.
// It leaves when the launcher is gone (the request socket reaches end of file, which also happens
// after kill -9); each run guard then sees its own command socket end and cleans up its run. It
// carries a name of its own, so a kill by the launcher's name does not take the guards with it.
//
// It uses raw system calls only: no allocation, no locks, no C++ library, so it is small, links
// statically and starts quickly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "System/Guard/RunGuard.hpp"
#include "System/GuardProtocol.hpp"

namespace {

using namespace kovari::guard;

// The request being read. Static: the guard allocates nothing; only the pages a request touches
// are ever made, and a run guard's fork copies just those.
char requestBytes[maxRequestBytes];
char* requestStrings[maxRequestStrings + 2];

struct Received {
    Request request{};
    int fds[runDescriptors];
    int count = 0;  // descriptors received
};

void closeReceived(Received& received) {
    for (int i = 0; i < received.count; ++i) ::close(received.fds[i]);
    received.count = 0;
}

// Reads exactly `size` bytes; false at end of file or error.
bool readFully(char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(requestDescriptor, into, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The request record with its descriptors, then its bytes; false at end of file or when the
// stream is broken (then nothing more can be read from it).
bool receive(Received& received) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * runDescriptors)];
    iovec data{&received.request, sizeof received.request};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(requestDescriptor, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const int count = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < count; ++i) {
            int fd;
            __builtin_memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (received.count < runDescriptors)
                received.fds[received.count++] = fd;
            else
                ::close(fd);
        }
    }
    auto* rest = reinterpret_cast<char*>(&received.request) + got;
    if (!readFully(rest, sizeof received.request - static_cast<std::size_t>(got))) return false;
    return received.request.size <= maxRequestBytes &&
           readFully(requestBytes, received.request.size);
}

// Splits the request's bytes into the plan; false when they do not hold what the record says.
bool parse(const Request& request, Plan& plan) {
    const std::size_t strings = std::size_t{1} + request.argumentCount + request.environmentCount;
    if (request.argumentCount == 0 || strings > maxRequestStrings || request.size == 0 ||
        requestBytes[request.size - 1] != '\0')
        return false;
    const char* folder = requestBytes;
    std::size_t at = 0;
    std::size_t count = 0;
    char** out = requestStrings;
    for (std::size_t start = 0; at < request.size; ++at) {
        if (requestBytes[at] != '\0') continue;
        if (count == strings) return false;
        if (count > 0) *out++ = requestBytes + start;
        if (++count == std::size_t{1} + request.argumentCount) *out++ = nullptr;
        start = at + 1;
    }
    *out = nullptr;
    if (count != strings) return false;
    plan = {*folder == '\0' ? nullptr : folder, requestStrings,
            requestStrings + request.argumentCount + 1};
    return true;
}

// Puts the run's descriptors at 0-4 (each first moved above 4, so placing one never overwrites
// another) and closes everything else of the guard's.
void placeRunDescriptors(const Received& received) {
    int moved[runDescriptors];
    for (int i = 0; i < runDescriptors; ++i)
        moved[i] = ::fcntl(received.fds[i], F_DUPFD_CLOEXEC, firstFreeDescriptor);
    for (int i = 0; i < runDescriptors; ++i) ::dup2(moved[i], i);
    closeFrom(firstFreeDescriptor);
    ::fcntl(commandDescriptor, F_SETFD, FD_CLOEXEC);
    ::fcntl(reportDescriptor, F_SETFD, FD_CLOEXEC);
}

// The spare: waits for the next request, tells the guard it has taken one (so that the guard
// forks the next spare), and becomes that request's run guard. Leaves when the launcher is gone.
[[noreturn]] void spareMain(int taken) {
    while (true) {
        Received received;
        if (!receive(received)) ::_exit(0);
        Plan plan{};
        if (received.count == runDescriptors && parse(received.request, plan)) {
            const char byte = 1;
            while (::write(taken, &byte, 1) < 0 && errno == EINTR) {
            }
            placeRunDescriptors(received);
            runGuard(plan);
        }
        if (received.count == runDescriptors)
            writeReport(received.fds[runDescriptors - 1], reportFailed, EINVAL);
        closeReceived(received);
    }
}

// Forks the next spare; its pid, or -1 when no process could be had.
pid_t forkSpare(int taken) {
    const pid_t spare = ::fork();  // this process is small and single-threaded: a cheap copy
    if (spare == 0) spareMain(taken);
    return spare;
}

// Keeps one spare run guard waiting on the request socket, so that a request is taken at once by
// a process that already runs, and reaps the run guards, until the launcher is gone.
void serve() {
    int taken[2];
    if (::pipe2(taken, O_CLOEXEC) != 0) return;
    sigset_t waitMask;
    sigemptyset(&waitMask);
    pid_t spare = -1;
    while (true) {
        int status = 0;
        for (pid_t who; (who = ::waitpid(-1, &status, WNOHANG)) > 0;)
            if (who == spare) spare = -1;  // it left: the launcher is gone, or it was killed
        if (spare < 0) spare = forkSpare(taken[1]);
        // The request socket is only watched for its end; the spare reads it.
        pollfd ready[2] = {{requestDescriptor, 0, 0}, {taken[0], POLLIN, 0}};
        const timespec retry{0, 10'000'000};  // while no spare could be forked
        if (::ppoll(ready, 2, spare < 0 ? &retry : nullptr, &waitMask) <= 0) continue;
        if ((ready[0].revents & (POLLHUP | POLLERR)) != 0) return;
        char bytes[64];
        if ((ready[1].revents & POLLIN) != 0 && ::read(taken[0], bytes, sizeof bytes) > 0)
            spare = -1;  // it is a run guard now
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc <= ownerArgument) return 2;
    const long owner = numberOf(argv[ownerArgument]);
    closeFrom(requestDescriptor + 1);
    if (::fcntl(requestDescriptor, F_SETFD, FD_CLOEXEC) != 0) return 2;
    guardSignals();
    if (owner <= 0 || ::getppid() != owner) return 127;  // the launcher is already gone
    serve();
    return 0;
}

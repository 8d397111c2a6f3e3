// The start of one program: the request sent to the owner's guard, its claim, and the start
// report.
#include "System/StartClaim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string>

#include "System/GuardPool.hpp"
#include "System/GuardProtocol.hpp"
#include "System/LauncherWaits.hpp"

namespace kovari::sys::launcher {
namespace {

using guard::Report;

// What came of a try at a start: the program's pid (-1 when the report socket ended with no start
// report: the run guard or the guard was gone before the program was started, or found its start
// changed), or why no report came.
struct StartReport {
    pid_t pid = -1;
    Wait wait = Wait::ready;
    int error = 0;  // the launch error the run guard reported
};

// Reads one report with the pidfds it carries (each kept in `pidfds` when the report has it):
// its size (0 at the socket's end, -1 on an error).
ssize_t readReport(int reports, Report& report, UniqueFd (&pidfds)[2]) {
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    iovec data{&report, sizeof report};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(reports, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    const cmsghdr* header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (header != nullptr && header->cmsg_type == SCM_RIGHTS) {
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        int fds[2] = {-1, -1};
        std::memcpy(fds, CMSG_DATA(header), std::min<std::size_t>(count, 2) * sizeof(int));
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) pidfds[i].reset(fds[i]);
    }
    return got;
}

// Reads the start report, waiting up to `until` or the stop of `wake`: the program's pid and,
// where the kernel has them, a pidfd of the program and one of its run guard, or the launch error.
// The run guard's pidfd comes already with the report that it took the request.
StartReport readStart(int reports, UniqueFd& pidfd, UniqueFd& runGuard, Clock::time_point until,
                      const StopWake* wake) {
    while (true) {
        if (const Wait wait = waitFor(reports, POLLIN, until, wake); wait != Wait::ready)
            return {-1, wait};
        Report first{0, 0};
        UniqueFd pidfds[2];
        const ssize_t got = readReport(reports, first, pidfds);
        const bool whole = got == static_cast<ssize_t>(sizeof first);
        if (whole && first.kind == guard::reportTaken) {
            if (pidfds[0]) runGuard = std::move(pidfds[0]);
            continue;
        }
        if (pidfds[0]) pidfd = std::move(pidfds[0]);
        if (pidfds[1]) runGuard = std::move(pidfds[1]);
        if (whole && first.kind == guard::reportStarted) return {first.value, Wait::ready};
        if (whole && first.kind == guard::reportFailed) return {-1, Wait::ready, first.value};
        if (got <= 0) return {-1, Wait::ready};
        return {-1, Wait::ready, EPROTO};
    }
}

enum class Try { started, again, timedOut, stopped };

// Puts the start's claim (guard::commandStart) on a run's command socket, for the run guard.
void putClaim(int commands, const std::string& program) {
    while (::send(commands, &guard::commandStart, 1, MSG_NOSIGNAL) < 0)
        if (errno != EINTR) throwError(errno, program);
}

// Takes the start's claim back through the run guard's end of the command socket; true when it
// was still there: then the request can never start.
bool takeClaimBack(int commandsGuardsEnd) {
    char byte = 0;
    ssize_t got;
    while ((got = ::recv(commandsGuardsEnd, &byte, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    return got == 1;
}

// How often a start that a run guard claimed but has not reported has that run guard continued: a
// program may stop its run guard before the report, once or again and again.
constexpr auto continueStep = std::chrono::seconds(1);

void signalPidfd(const UniqueFd& pidfd, int signal) {
    if (pidfd) ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0);
}

// Waits for the start report of a start that a run guard claimed, up to `until` or the stop of
// `wake`, continuing that run guard at every step (by its pidfd: the guard may have been replaced
// meanwhile; without one, the run guards of the guard that took the request).
StartReport awaitClaimed(int reports, Started& started, std::uint64_t generation,
                         Clock::time_point until, const StopWake* wake) {
    StartReport report{-1, Wait::timedOut};
    while (report.wait == Wait::timedOut && Clock::now() < until) {
        if (started.runGuard)
            signalPidfd(started.runGuard, SIGCONT);
        else
            OwnersGuard::instance().continueRunGuards(generation);
        report = readStart(reports, started.pidfd, started.runGuard,
                           std::min(until, Clock::now() + continueStep), wake);
    }
    return report;
}

// One try at starting the program, waiting up to `startWait`, `until` or the stop of `wake`.
// `again` when the request ended with no start report and unclaimed, or when the guard did not
// answer within startWait and the request was taken back unstarted (the guard is replaced). A
// request that a run guard has claimed may have started its program: sent again, it would run
// twice. It is waited for up to `until` (or another startWait where the run has no limit), and
// when it is given up or its run guard vanished, that run guard is killed (its program with it)
// and the launch fails. `timedOut` when `until` came first.
Try tryStart(const Request& request, const int (&streams)[3], int folder, int ruleset,
             const std::string& program, Clock::duration startWait, Clock::time_point until,
             const StopWake* wake, Started& started) {
    started = Started{};
    int commands[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
        throwError(errno, program);
    UniqueFd commandOurs(commands[0]), commandGuard(commands[1]);
    putClaim(commandOurs.get(), program);
    int reports[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, reports) != 0)
        throwError(errno, program);
    UniqueFd reportOurs(reports[0]), reportGuard(reports[1]);

    const int fds[guard::runDescriptors + 1] = {
        streams[0], streams[1], streams[2], commandGuard.get(), reportGuard.get(), folder, ruleset};
    OwnersGuard& guard = OwnersGuard::instance();
    const Clock::time_point tryUntil = std::min(until, Clock::now() + startWait);
    const OwnersGuard::Sent sent =
        guard.send(request, std::span(fds, guard::runDescriptors + (ruleset >= 0 ? 1 : 0)), program,
                   tryUntil, wake);
    reportGuard.reset();  // commandGuard stays until the claim is settled

    // A failed start leaves nothing: the run guard has left, or ends at our sockets' end (also
    // when it takes a request that was given up here: its program is ended at once).
    StartReport report = sent.wait == Wait::ready ? readStart(reportOurs.get(), started.pidfd,
                                                              started.runGuard, tryUntil, wake)
                                                  : StartReport{-1, sent.wait};
    const bool claimed = sent.wait == Wait::ready && report.pid < 0 && report.error == 0 &&
                         !takeClaimBack(commandGuard.get());
    if (claimed && report.wait == Wait::timedOut) {
        const Clock::time_point claimUntil =
            until == Clock::time_point::max() ? Clock::now() + startWait : until;
        report = awaitClaimed(reportOurs.get(), started, sent.generation, claimUntil, wake);
    }
    if (report.wait == Wait::ready) guard.answered(sent.generation);
    if (report.error != 0) throwError(report.error, program);
    if (claimed && report.pid < 0) {
        signalPidfd(started.runGuard, SIGKILL);
        if (report.wait == Wait::stopped) return Try::stopped;
        if (report.wait == Wait::timedOut) return Try::timedOut;
        throwError(runGuardLost, program);
    }
    if (report.wait == Wait::stopped) return Try::stopped;
    if (report.wait == Wait::timedOut) {
        if (tryUntil == until) return Try::timedOut;
        guard.replace(sent.generation, true);
        return Try::again;
    }
    if (report.pid < 0) {
        guard.replace(sent.generation, false);
        return Try::again;
    }
    started.pid = report.pid;
    started.commands = std::move(commandOurs);
    started.reports = std::move(reportOurs);
    return Try::started;
}

}  // namespace

Started startProgram(const Spec& spec, Clock::time_point until, const StopWake* wake) {
    if (spec.argv.empty()) throwError(EINVAL, "");
    const std::string& program = spec.argv.front();
    const Request request = requestOf(spec);
    UniqueFd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nullDevice) throwError(errno, program);
    // The caller's working folder now, as the program's (or the base of a relative spec.folder).
    UniqueFd folder(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throwError(errno, program);
    const int streams[3] = {spec.input >= 0 ? spec.input : nullDevice.get(),
                            spec.output >= 0 ? spec.output : nullDevice.get(),
                            spec.error >= 0 ? spec.error : nullDevice.get()};
    Started started;
    for (int attempt = 1;; ++attempt) {
        const Try outcome = tryStart(request, streams, folder.get(), spec.ruleset, program,
                                     spec.startWait, until, wake, started);
        if (outcome == Try::started) break;
        if (outcome == Try::timedOut) throwError(ETIMEDOUT, program);
        if (outcome == Try::stopped) throwError(ECANCELED, program);
        if (attempt == maxStartAttempts) throwError(EAGAIN, program);
    }
    return started;
}

}  // namespace kovari::sys::launcher

// A started program seen from its owner: its reports, its exit and its end.
#include "System/ProcessLauncher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "System/GuardProtocol.hpp"
#include "System/LauncherWaits.hpp"
#include "System/StartClaim.hpp"

namespace kovari::sys::launcher {

using guard::Report;

Process::Process(const Spec& spec) : Process(spec, Clock::time_point::max(), nullptr) {}

Process::Process(const Spec& spec, Clock::time_point until, const StopWake* wake) {
    Started started = startProgram(spec, until, wake);
    pid_ = started.pid;
    commands_ = started.commands.release();
    reports_ = started.reports.release();
    pidfd_ = started.pidfd.release();
    runGuard_ = started.runGuard.release();
    ::fcntl(reports_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
    end();
}

bool Process::readReports(Clock::time_point until, const StopWake* wake) {
    while (reports_ >= 0) {
        Report report{0, 0};
        const ssize_t got = ::read(reports_, &report, sizeof report);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) {
            if (waitFor(reports_, POLLIN, until, wake) != Wait::ready) return false;
            continue;
        }
        if (got == static_cast<ssize_t>(sizeof report)) {
            if (report.kind == guard::reportExited) {
                exited_ = reported_ = true;
                status_ = report.value;
            }
            continue;
        }
        // The run guard is gone, and with it everything it started.
        exited_ = reported_ = true;
        return true;
    }
    return true;
}

// The pidfd turns readable the moment the program has exited, before its guard has reaped it
// and reported.
bool Process::programEnded() const {
    if (pidfd_ < 0) return false;
    pollfd ended{pidfd_, POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0 && (ended.revents & POLLIN) != 0;
}

bool Process::hasExited() {
    if (!exited_) readReports(Clock::now());
    if (!exited_ && programEnded()) exited_ = true;
    return exited_;
}

int Process::status() {
    if (exited_ && !reported_) readReports(Clock::now() + exitReportWait);
    return status_;
}

bool Process::waitExit(Clock::time_point until) {
    while (!hasExited()) {
        const int left = millisecondsUntil(until);
        if (left == 0) return false;
        pollfd ready[2] = {{reports_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        ::poll(ready, pidfd_ >= 0 ? 2 : 1, left);
    }
    return true;
}

void Process::terminate() {
    if (hasExited() || commands_ < 0) return;
    const char byte = guard::commandTerminate;
    while (::send(commands_, &byte, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void Process::stop(Clock::duration grace) {
    if (!hasExited()) {
        terminate();
        waitExit(Clock::now() + grace);
    }
    end();
}

void Process::signalRunGuard(int signal) const {
    if (runGuard_ >= 0) ::syscall(SYS_pidfd_send_signal, runGuard_, signal, nullptr, 0);
}

void Process::end() {
    endBy(Clock::now() + endWait, nullptr);
}

void Process::endBy(Clock::time_point until, const StopWake* wake) {
    if (ended_) return;
    ended_ = true;
    ::close(std::exchange(commands_, -1));
    // The run guard reports the program's end (if it was learnt at all) and leaves once nothing
    // is left below it: its report socket's end. One that its program stopped goes on.
    signalRunGuard(SIGCONT);
    if (!readReports(until, wake)) {
        // Held stopped or traced: it is killed, its program with it (its parent-death signal),
        // and what is left below it comes to the guard.
        signalRunGuard(SIGKILL);
        if (pidfd_ >= 0) ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        readReports(Clock::now() + killWait);
    }
    exited_ = true;
    ::close(std::exchange(reports_, -1));
    if (pidfd_ >= 0) ::close(std::exchange(pidfd_, -1));
    if (runGuard_ >= 0) ::close(std::exchange(runGuard_, -1));
}

}  // namespace kovari::sys::launcher

// The captured run that ToolRunner uses: both output streams read, a time limit and a stop.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "System/LauncherWaits.hpp"
#include "System/ProcessLauncher.hpp"
#include "System/UniqueFd.hpp"

namespace kovari::sys::launcher {
namespace {

// One captured stream: its pipe, and the head and a ring of the tail once `cap` is passed.
class Stream {
public:
    Stream(UniqueFd fd, std::size_t cap) : fd_(std::move(fd)), half_(cap / 2) {}

    int fd() const { return fd_.get(); }
    bool open() const { return fd_.get() >= 0; }
    void close() { fd_.reset(); }

    // Reads what is there; closes at end of file or error.
    void read() {
        char buffer[65536];
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got > 0)
            add(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            close();
    }

    std::string data() const {
        const std::string kept = tail_.size() > half_ ? tail_.substr(tail_.size() - half_) : tail_;
        const std::size_t omitted = total_ - head_.size() - kept.size();
        if (omitted == 0) return head_ + kept;
        return head_ + "\n[… " + std::to_string(omitted) + " bytes left out …]\n" + kept;
    }

private:
    void add(const char* data, std::size_t size) {
        total_ += size;
        const std::size_t toHead = std::min(size, half_ - std::min(half_, head_.size()));
        head_.append(data, toHead);
        if (toHead < size) {
            tail_.append(data + toHead, size - toHead);
            if (tail_.size() > 2 * half_) tail_.erase(0, tail_.size() - half_);
        }
    }

    UniqueFd fd_;
    std::size_t half_;
    std::string head_;
    std::string tail_;
    std::size_t total_ = 0;
};

// Reads both streams (and watches the program while it runs) until `done` holds, `until` has come
// or stop is requested; the streams are read all the time so the program never blocks on a full
// pipe.
template <class Done>
void pump(Stream (&streams)[2], Process& process, const StopWake& wake, Clock::time_point until,
          Done done) {
    while (!done() && !wake.stopped()) {
        int left = millisecondsUntil(until);
        if (left == 0) return;
        pollfd ready[5];
        nfds_t count = 0;
        for (Stream& stream : streams)
            if (stream.open()) ready[count++] = {stream.fd(), POLLIN, 0};
        if (!process.hasExited()) {
            ready[count++] = {process.reportDescriptor(), POLLIN, 0};
            // The program's end also when its run guard is held stopped and cannot report it.
            if (process.exitDescriptor() >= 0)
                ready[count++] = {process.exitDescriptor(), POLLIN, 0};
        }
        if (count == 0) return;
        if (wake.fd() >= 0) ready[count++] = {wake.fd(), POLLIN, 0};
        // Only a stop that nothing announces is looked for in steps: a run that cannot be stopped
        // sleeps until its program or its pipes have something (a wake-up every 50 ms cost the
        // owner's thread CPU for nothing, more with a larger heap).
        if (wake.needsSteps()) left = std::min(left, unwakablePollMs);
        if (::poll(ready, count, left) <= 0) continue;
        for (Stream& stream : streams)
            for (nfds_t i = 0; i < count; ++i)
                if (ready[i].fd == stream.fd() && stream.open() && ready[i].revents != 0)
                    stream.read();
    }
}

Captured cancelledRun() {
    Captured run;
    run.cancelled = true;
    return run;
}

Captured timedOutRun() {
    Captured run;
    run.timedOut = true;
    return run;
}

}  // namespace

Captured capture(Spec spec, Clock::duration timeLimit, std::size_t cap, std::stop_token stop) {
    const auto deadline = Clock::now() + timeLimit;
    if (stop.stop_requested()) return cancelledRun();
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throwError(errno, spec.argv.front());
    UniqueFd outRead(out[0]), outWrite(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) throwError(errno, spec.argv.front());
    UniqueFd errRead(err[0]), errWrite(err[1]);
    spec.output = outWrite.get();
    spec.error = errWrite.get();
    const StopWake wake(std::move(stop));
    std::unique_ptr<Process> started;
    try {
        started.reset(new Process(spec, deadline, &wake));
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::timed_out) return timedOutRun();
        if (error.code() == std::errc::operation_canceled) return cancelledRun();
        throw;
    }
    Process& process = *started;
    outWrite.reset();
    errWrite.reset();

    Stream streams[2] = {Stream(std::move(outRead), cap), Stream(std::move(errRead), cap)};
    auto closed = [&] { return !streams[0].open() && !streams[1].open(); };
    auto exited = [&] { return process.hasExited(); };
    pump(streams, process, wake, deadline, exited);
    // A program that has exited gets a moment for what it left behind to let go of its pipes, not
    // the rest of its time limit.
    pump(streams, process, wake, std::min(deadline, Clock::now() + leftoverGrace), closed);
    if (wake.stopped()) {
        // The whole group and everything below it, at once. The run guard gets a moment (not
        // endWait: the stop bounds this wait) to reap them; one that does not manage is killed,
        // and the guard ends what is left below it.
        process.endBy(Clock::now() + killWait, nullptr);
        return cancelledRun();
    }
    if (!process.hasExited()) {
        process.terminate();
        pump(streams, process, wake, Clock::now() + terminateGrace, exited);
        process.endBy(Clock::now() + endWait, &wake);
        if (wake.stopped()) return cancelledRun();
        pump(streams, process, wake, Clock::now() + drainWait, closed);
        return timedOutRun();
    }
    // Whatever the program left behind (also a grandchild still holding a pipe) ends here.
    process.endBy(Clock::now() + endWait, &wake);
    if (wake.stopped()) return cancelledRun();
    pump(streams, process, wake, Clock::now() + drainWait, closed);
    const int status = process.status();
    // A status that never came (the run guard had to be killed) says nothing of the program.
    if (status == -1) return timedOutRun();
    return {false, status, streams[0].data(), streams[1].data()};
}

}  // namespace kovari::sys::launcher

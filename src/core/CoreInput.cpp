// The Core's input pipe: non-blocking writes, and a writer thread for what the pipe cannot take
// yet.
#include "core/CoreInput.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kovari::shell {

namespace {

// How often the writer thread looks at a full pipe again, and so the longest close() waits.
constexpr int kPollMilliseconds = 100;

// Writes as much of `bytes` as the pipe takes now; removes it from the front. errno of a failure.
std::optional<int> write_now(int fd, std::string& bytes) {
    std::size_t done = 0;
    std::optional<int> failure;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else {
            if (wrote < 0 && errno != EAGAIN) failure = errno;
            break;
        }
    }
    bytes.erase(0, done);
    return failure;
}

}  // namespace

CoreInput::CoreInput(sys::UniqueFd pipe) : pipe_(std::move(pipe)) {
    if (pipe_) ::fcntl(pipe_.get(), F_SETFL, ::fcntl(pipe_.get(), F_GETFL) | O_NONBLOCK);
    writer_ = std::thread([this] { run(); });
}

std::optional<int> CoreInput::send(std::string_view bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closing_ || !pipe_) return EPIPE;
    if (failed_ != 0) return failed_;
    if (queued_.size() + bytes.size() > kMaxQueuedCoreBytes) return ENOBUFS;
    std::string rest(bytes);
    if (queued_.empty()) {
        if (auto err = write_now(pipe_.get(), rest)) {
            // A line cut short would garble the next one: nothing more goes into this pipe.
            failed_ = *err;
            return failed_;
        }
        if (rest.empty()) return std::nullopt;
    }
    queued_ += rest;
    wake_.notify_all();
    return std::nullopt;
}

void CoreInput::run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (true) {
        wake_.wait(hold, [this] { return closing_ || !queued_.empty(); });
        if (closing_) return;
        const int fd = pipe_.get();
        hold.unlock();
        pollfd watch{fd, POLLOUT, 0};
        ::poll(&watch, 1, kPollMilliseconds);
        hold.lock();
        if (closing_) return;
        if (auto err = write_now(fd, queued_)) {
            failed_ = *err;
            queued_.clear();
        }
    }
}

void CoreInput::close() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closing_ = true;
        queued_.clear();
    }
    wake_.notify_all();
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
    std::lock_guard<std::mutex> hold(mutex_);
    pipe_.reset();
}

}  // namespace kovari::shell

// EventBacklog: a byte count under a mutex and the condition its waiters sleep on.
#include "lib/EventBacklog.hpp"

namespace kovari::shell {

// Counts bytes under one mutex: add raises the count, take lowers it, and wait_for_room sleeps
// until it is within the limit or close lets waiters go.
void EventBacklog::add(std::size_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!closed_) pending_ += bytes;
}

void EventBacklog::take(std::size_t bytes) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Stops at zero: taking 50 with 30 pending leaves 0, where a plain subtraction would wrap
        // round to a huge count.
        pending_ -= bytes < pending_ ? bytes : pending_;
    }
    changed_.notify_all();
}

void EventBacklog::wait_for_room() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return closed_ || pending_ <= limit_; });
}

void EventBacklog::close() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closed_ = true;
        pending_ = 0;
    }
    changed_.notify_all();
}

void EventBacklog::open() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = false;
    pending_ = 0;
}

std::size_t EventBacklog::pending() {
    std::lock_guard<std::mutex> hold(mutex_);
    return pending_;
}

}  // namespace kovari::shell

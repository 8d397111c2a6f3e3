// EventBacklog: how far the page is behind the events handed to it, and the pause of a producer
// that can wait (a Core's reader) until the page catches up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kovari::shell {

// What the page may be behind by before a Core's reader stops reading: far above an answer's
// stream, small beside what a flooding Core would otherwise pile up (hundreds of MB).
inline constexpr std::size_t kPageBacklogBytes = 1u << 20;

// Bytes handed toward the page and not yet taken by it. Any thread; one mutex.
class EventBacklog {
public:
    explicit EventBacklog(std::size_t limit = kPageBacklogBytes) : limit_(limit) {}

    // `bytes` more are on their way to the page (ignored while closed).
    void add(std::size_t bytes);
    // The page has taken `bytes` (or they were dropped).
    void take(std::size_t bytes);
    // Blocks while more than the limit is on its way; returns at once while closed.
    void wait_for_room();
    // No page to wait for (the window is gone): waiters go on, and nothing is counted.
    void close();
    // A page again: counting starts from nothing.
    void open();
    std::size_t pending();

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t pending_ = 0;
    bool closed_ = false;
};

}  // namespace kovari::shell

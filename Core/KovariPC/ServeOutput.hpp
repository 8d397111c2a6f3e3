// ServeOutput: writes the service's event lines whole, in the order they are given, to a file
// descriptor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace kovari {

// Shared by the service loop and every ask task. A line is queued under `lock_`, which is held only
// to append to the queue or take it, never during a write. The thread that finds no write going on
// becomes the writer and writes the queue (its line and those queued meanwhile) until it is empty,
// so no thread waits for another's write and lines queued during a write leave in one write. A
// reader that stops reading stops the queue at its bound: then a line waits for room, and the
// writer, its own line out, leaves the rest to that line's thread.
class ServeOutput {
public:
    // Lines queued while a write blocks, at most; a single longer line still goes whole.
    static constexpr std::size_t maxQueuedBytes = 1 << 20;

    explicit ServeOutput(int fd, std::size_t maxQueued = maxQueuedBytes)
        : fd_(fd), maxQueued_(maxQueued) {}

    // Queues the object as one compact line; false (nothing queued) when it cannot be serialised
    // (for example text that is not valid UTF-8).
    bool write(const nlohmann::json& event);
    // Queues one line of text (a line feed is added); writes the queue when no other thread does.
    void writeLine(const std::string& text);
    // Waits until every line queued so far has been written (or failed: the reader is gone).
    void flush();
    // How many lines wait for room in a full queue now.
    std::size_t waitingForRoom() const;

private:
    // Writes the queue until it is empty; called by the one writer with `hold` locked.
    void writeQueue(std::unique_lock<std::mutex>& hold);

    const int fd_;
    const std::size_t maxQueued_;
    mutable std::mutex lock_;
    std::condition_variable changed_;  // the queue was taken, or the writer finished
    std::string queued_;               // whole lines, each ending in a line feed
    bool writing_ = false;
    std::size_t waiting_ = 0;
};

}  // namespace kovari

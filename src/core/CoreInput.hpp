// The Core's standard input: request lines handed over without ever blocking the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "System/UniqueFd.hpp"

namespace kovari::shell {

// Request bytes that may wait for a Core that is not reading; past this a request is refused.
inline constexpr std::size_t kMaxQueuedCoreBytes = 64 * 1024 * 1024;

// What the pipe takes at once is written at once, so its errors reach the caller; the rest waits
// in a queue that this input's own writer thread feeds into the pipe as the Core reads. The
// caller (the window's thread, holding the Core lock) therefore never waits for the Core. Lines
// keep their order and are never interleaved. Thread-safe; `mutex_` guards the queue and the state.
class CoreInput {
public:
    explicit CoreInput(sys::UniqueFd pipe);
    ~CoreInput() { close(); }
    CoreInput(const CoreInput&) = delete;
    CoreInput& operator=(const CoreInput&) = delete;

    // Writes or queues all of `bytes`. The errno of a failure: the pipe's own (EPIPE once the Core
    // has closed its input, also when the writer thread met it), or ENOBUFS when the queue would
    // pass kMaxQueuedCoreBytes; then nothing of `bytes` is taken.
    std::optional<int> send(std::string_view bytes);

    // Drops what is still queued, stops the writer thread and closes the pipe, so the Core sees
    // the end of its input. Returns within the writer's poll interval.
    void close();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    sys::UniqueFd pipe_;
    std::string queued_;
    int failed_ = 0;  // the errno that ended writing; later sends report it
    bool closing_ = false;
    std::thread writer_;
};

}  // namespace kovari::shell

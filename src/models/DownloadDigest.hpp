// SHA-256 of a ".part" computed while it is written, so a finished download needs no second read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kovari::shell {

// Fed by one thread (the download's); the hashing itself runs on a worker thread of its own so it
// overlaps the transfer. The queue between them is bounded (a few MiB) and guarded by `mutex_`;
// the hash state belongs to the worker until the queue is drained.
class RunningDigest {
public:
    RunningDigest();
    ~RunningDigest();
    RunningDigest(const RunningDigest&) = delete;
    RunningDigest& operator=(const RunningDigest&) = delete;

    // The .part was emptied: start a new digest over nothing.
    void reset();
    // The .part holds bytes this digest has not seen (or it cannot be trusted any more).
    void invalidate();
    // True when the digest holds exactly the first `offset` bytes of the .part.
    bool covers(std::uint64_t offset) const { return valid_ && covered_ == offset; }
    void update(const char* data, std::size_t size);
    // The lowercase hex digest when it covers exactly `size` bytes; the state is then used up.
    std::optional<std::string> finish(std::uint64_t size);

private:
    void handOver();
    void drain();
    void work();

    bool valid_ = false;
    std::uint64_t covered_ = 0;
    std::vector<char> current_;

    void* ctx_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace kovari::shell

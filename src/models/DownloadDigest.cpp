// The running digest: pieces are gathered into chunks and hashed on a worker thread.
#include "models/DownloadDigest.hpp"

#include <openssl/evp.h>

namespace kovari::shell {

namespace {
// A chunk is handed over once it reaches this size. With four queued, one being hashed and one
// being filled, roughly six chunks can be in memory.
constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxQueuedChunks = 4;

EVP_MD_CTX* context(void* ctx) {
    return static_cast<EVP_MD_CTX*>(ctx);
}
}  // namespace

// The thread starts at once, which works because worker_ is declared last: the mutex, queue and
// flags it uses already exist. A failed context allocation shows up only in reset, which then
// leaves the digest invalid.
RunningDigest::RunningDigest() : ctx_(EVP_MD_CTX_new()), worker_([this] { work(); }) {}

RunningDigest::~RunningDigest() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The worker hashes what is still queued before it exits, so the context may be freed only
    // after the join.
    worker_.join();
    EVP_MD_CTX_free(context(ctx_));
}

void RunningDigest::reset() {
    // The worker must be idle before the context is initialized again, or old chunks would run
    // into the new digest.
    drain();
    valid_ = ctx_ != nullptr && EVP_DigestInit_ex(context(ctx_), EVP_sha256(), nullptr) == 1;
    covered_ = 0;
}

void RunningDigest::invalidate() {
    valid_ = false;
    current_.clear();
}

void RunningDigest::update(const char* data, std::size_t size) {
    if (!valid_) return;
    current_.insert(current_.end(), data, data + size);
    // Counts bytes accepted, including those still gathered or queued; finish drains before it
    // relies on them.
    covered_ += size;
    if (current_.size() >= kChunkBytes) handOver();
}

std::optional<std::string> RunningDigest::finish(std::uint64_t size) {
    // A size mismatch returns before any state changes, so the digest can still be fed.
    if (!valid_ || covered_ != size) return std::nullopt;
    drain();
    valid_ = false;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context(ctx_), bytes, &length);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

void RunningDigest::handOver() {
    if (current_.empty()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kMaxQueuedChunks; });
    queue_.push_back(std::move(current_));
    current_ = std::vector<char>();
    // The threshold is tested after a piece is appended, so the spare 512 KiB lets a last piece of
    // up to that size fit without reallocation.
    current_.reserve(kChunkBytes + 512 * 1024);
    changed_.notify_all();
}

void RunningDigest::drain() {
    if (valid_) {
        handOver();
    } else {
        current_.clear();
    }
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last chunk leaves it before it is hashed, and busy_ covers
    // that gap.
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void RunningDigest::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping with nothing left
        std::vector<char> chunk = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        // A queue slot is free now, so a waiting handOver can go on while this chunk is hashed
        // without the lock.
        changed_.notify_all();
        EVP_DigestUpdate(context(ctx_), chunk.data(), chunk.size());
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace kovari::shell

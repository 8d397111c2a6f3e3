// ProbeCache: a process-wide store of what a tool run told us (a version, a help text, whether a
// plug-in is there), so each is asked once per process.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kovari {

// Any thread; its own lock, never held while a tool runs (look up, run outside, then store).
// Answers keyed by outside input (a word an answer tries as a subcommand) would grow without end,
// so it keeps at most `maxEntries`: a full cache gives up an entry (the first in key order).
template <class Key, class Value>
class ProbeCache {
public:
    explicit ProbeCache(std::size_t maxEntries = 1024) : maxEntries_(maxEntries) {}

    std::optional<Value> find(const Key& key) const {
        std::lock_guard guard(lock_);
        if (auto it = entries_.find(key); it != entries_.end()) return it->second;
        return std::nullopt;
    }
    void store(Key key, Value value) {
        std::lock_guard guard(lock_);
        if (entries_.size() >= maxEntries_ && !entries_.contains(key))
            entries_.erase(entries_.begin());
        entries_[std::move(key)] = std::move(value);
    }
    void clear() {
        std::lock_guard guard(lock_);
        entries_.clear();
    }

private:
    mutable std::mutex lock_;
    std::map<Key, Value> entries_;
    std::size_t maxEntries_;
};

}  // namespace kovari

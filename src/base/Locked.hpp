// A value guarded by its own mutex, with the "poisoned" state the shell's lock errors report.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace kovari::shell {

// Shared across threads: every access goes through lock(), which holds the one mutex.
// A holder that lets an exception escape while holding the lock marks it poisoned; later lock()
// calls then give nothing, which the commands report as "설정 잠금 오류" or "Core 잠금 오류".
template <class T>
class Locked {
public:
    class Guard {
    public:
        Guard(Guard&&) = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
                owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Locked;
        explicit Guard(Locked* owner)
            : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
        Locked* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // The guard, or nothing when an earlier holder failed while holding the lock.
    std::optional<Guard> lock() {
        Guard guard(this);
        if (poisoned_) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }

    // The guard even when poisoned: for readers that only copy, and for clean-up at exit.
    Guard lock_anyway() { return Guard(this); }

    bool poisoned() {
        std::lock_guard<std::mutex> hold(mutex_);
        return poisoned_;
    }

    // Test hook: mark the lock as left by a failed holder.
    void poison() {
        std::lock_guard<std::mutex> hold(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace kovari::shell

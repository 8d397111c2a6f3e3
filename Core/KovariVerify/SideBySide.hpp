// SideBySide: the independent tool runs of one check, several at once, their results in order,
// and the bound on the runs in flight over every check that shares one Slots.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "KovariKit/Cancel.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari::SideBySide {

// Tool runs of one check at once, however many cores: each run is a whole program start, and the
// other checks and answers of this PC share the cores.
inline constexpr std::size_t maxAtOnce = 4;

// The machine's cores, at least 1, at most maxAtOnce.
inline std::size_t machineWidth() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, maxAtOnce);
}

// `asked` when given (0: the machine's width), at most maxAtOnce.
inline std::size_t width(std::size_t asked) {
    return asked == 0 ? machineWidth() : std::min(asked, maxAtOnce);
}

// The tool runs in flight over every check that shares it: at most `size`, by default the
// machine's cores. Owned by whoever checks answers (the answer engine, for all its answers at once)
// and handed to each check; every job of `indexed` holds one while it runs. Shared between
// threads; its own mutex.
class Slots {
public:
    explicit Slots(std::size_t size = std::max(1u, std::thread::hardware_concurrency()))
        : free_(std::max<std::size_t>(size, 1)) {}
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    // One slot while it lives.
    class Held {
    public:
        Held() = default;
        explicit Held(Slots* slots) : slots_(slots) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            if (!slots_) return;
            {
                const std::lock_guard lock(slots_->mutex_);
                ++slots_->free_;
            }
            slots_->freed_.notify_one();
        }

    private:
        Slots* slots_ = nullptr;
    };

    // Waits for a free slot; throws Cancelled once `stop` is requested instead.
    [[nodiscard]] Held take(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!freed_.wait(lock, stop, [&] { return free_ > 0; })) throw Cancelled();
        --free_;
        return Held(this);
    }

private:
    std::mutex mutex_;
    std::condition_variable_any freed_;
    std::size_t free_;
};

// Calls job(i) for each i < count, at most `atOnce` at once (the calling thread is one of them),
// each under the calling thread's stop token and, when `slots` is given, holding one of them, and
// gives the results by index whatever finished first. Once a job throws (or a stop ends the wait
// for a slot) no further job starts, and when all have ended the exception of the lowest index is
// rethrown; a cancel ends every running tool at once (they share the token).
template <class T, class Job>
std::vector<T> indexed(std::size_t count, std::size_t atOnce, const Job& job,
                       Slots* slots = nullptr) {
    std::vector<std::optional<T>> results(count);
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const std::stop_token stop = ToolRunner::currentStop();
    const auto work = [&] {
        const ToolRunner::CancelScope scope(stop);
        while (!failed) {
            const std::size_t i = next++;
            if (i >= count) return;
            try {
                const Slots::Held held = slots ? slots->take(stop) : Slots::Held();
                results[i] = job(i);
            } catch (...) {
                errors[i] = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t threads = std::min(std::max<std::size_t>(atOnce, 1), count);
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to be had: the ones started do the rest
            }
        }
        work();
    }  // every helper has ended here
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    std::vector<T> ordered;
    ordered.reserve(count);
    for (std::optional<T>& result : results) ordered.push_back(std::move(*result));
    return ordered;
}

}  // namespace kovari::SideBySide

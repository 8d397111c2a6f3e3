/*
 * Shares indexed tasks among threads and bounds how many run at once. Threads draw indexes from an
 * atomic counter and record each outcome under a mutex, while slots are counted under a mutex of
 * their own and given back by a destructor.
 */
#include "KovariKit/Parallel.hpp"

#include <system_error>

namespace kovari::parallel {

std::size_t cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// With zero slots, take could only end by cancellation.
Slots::Slots(std::size_t size) : free_(std::max<std::size_t>(size, 1)) {}

Slots::Held::~Held() {
    if (!slots_) return;
    {
        const std::lock_guard lock(slots_->mutex_);
        ++slots_->free_;
    }
    slots_->freed_.notify_one();
}

Slots::Held Slots::take(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The wait returns the condition's value, so a free slot is still granted after a stop
    // request.
    if (!freed_.wait(lock, stop, [&] { return free_ > 0; })) throw Cancelled();
    --free_;
    return Held(this);
}

bool Tasks::help(const std::function<void(std::size_t)>& run) {
    bool last = false;
    for (auto task = next_.fetch_add(1); task < count_; task = next_.fetch_add(1)) {
        std::exception_ptr error;
        // A skipped task still reaches the count below; otherwise wait() would never return.
        if (onError_ == OnError::runRest || !failed_) {
            try {
                run(task);
            } catch (...) {
                error = std::current_exception();
                failed_ = true;
            }
        }
        const std::lock_guard held(lock_);
        // errorTask_ starts at count_, so the first error always qualifies and later ones only
        // with a lower index.
        if (error && task < errorTask_) {
            error_ = error;
            errorTask_ = task;
        }
        if (++done_ == count_) {
            last = true;
            doneSignal_.notify_all();
        }
    }
    return last;
}

void Tasks::wait() {
    std::unique_lock held(lock_);
    doneSignal_.wait(held, [&] { return done_ == count_; });
}

std::exception_ptr Tasks::error() {
    const std::lock_guard held(lock_);
    return error_;
}

void together(std::size_t threads, const std::function<void()>& work) {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the ones started do the rest
        }
    }
    work();
}  // every helper has ended here

}  // namespace kovari::parallel

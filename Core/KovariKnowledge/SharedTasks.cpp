/*
 * An atomic counter hands out task numbers without the lock; finished tasks are counted under it,
 * which is what `wait` sleeps on.
 */
#include "KovariKnowledge/SharedTasks.hpp"

namespace kovari {

bool SharedTasks::help(const std::function<void(std::size_t)>& run) {
    bool last = false;
    // Each helper's last fetch overshoots: with 3 tasks and two helpers `next_` ends at 5, and
    // both stop.
    for (auto task = next_.fetch_add(1); task < count_; task = next_.fetch_add(1)) {
        std::exception_ptr error;
        try {
            run(task);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> held(lock_);
        if (error && !error_) error_ = error;
        if (++done_ == count_) {
            last = true;
            doneSignal_.notify_all();
        }
    }
    return last;
}

void SharedTasks::wait() {
    std::unique_lock<std::mutex> held(lock_);
    doneSignal_.wait(held, [&] { return done_ == count_; });
}

std::exception_ptr SharedTasks::error() {
    std::lock_guard<std::mutex> held(lock_);
    return error_;
}

}  // namespace kovari

// SharedTasks: a fixed set of tasks, each run once by the first thread to take it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace kovari {

// Tasks 0...count - 1. Any number of threads may `help`: each takes the tasks no thread has
// begun, so a thread that would wait for them works on them instead and never waits for a task
// nobody runs. Thread-safe: `next_` hands tasks out, `lock_` guards what is known of the done ones.
class SharedTasks {
public:
    explicit SharedTasks(std::size_t count) : count_(count) {}
    SharedTasks(const SharedTasks&) = delete;
    SharedTasks& operator=(const SharedTasks&) = delete;

    // Runs the tasks no thread has taken, one after another, until none is left. A task that
    // throws counts as done; the first exception is kept. True when this call finished the last
    // task, so that every task is done (exactly one call returns true).
    bool help(const std::function<void(std::size_t)>& run);
    // Waits until every task is done (by whichever threads took them).
    void wait();
    // The first exception a task threw, once `wait` returned.
    std::exception_ptr error();

private:
    const std::size_t count_;
    std::atomic<std::size_t> next_{0};
    std::mutex lock_;
    std::condition_variable doneSignal_;
    std::size_t done_ = 0;      // under lock_
    std::exception_ptr error_;  // under lock_
};

}  // namespace kovari

// The shell's asynchronous runtime: each task on a thread of its own; finished threads are joined
// as new tasks start, the rest at destruction.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kovari::shell {

// Shared by the command handlers (any thread); the list of threads is guarded by one lock.
class TaskRunner {
public:
    TaskRunner() = default;
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;
    ~TaskRunner() { join_all(); }

    // Runs `task` on a new thread. False when no thread could be created.
    bool spawn(std::function<void()> task);
    // Waits for every task started so far.
    void join_all();
    // Joins the threads whose task has ended; the number of threads still held.
    std::size_t reap();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void reap_locked();

    std::mutex mutex_;
    std::list<Task> tasks_;
};

}  // namespace kovari::shell

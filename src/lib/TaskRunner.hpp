// The shell's asynchronous runtime: each task on a thread of its own, all joined at destruction.
#pragma once

#include <functional>
#include <list>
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

private:
    std::mutex mutex_;
    std::list<std::thread> threads_;
};

}  // namespace kovari::shell

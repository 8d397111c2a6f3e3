// Tasks on threads of their own.
#include "lib/TaskRunner.hpp"

#include <system_error>

namespace kovari::shell {

bool TaskRunner::spawn(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A finished thread keeps its stack until joined: without this every command that ran as a
    // task would hold one until the program ends.
    reap_locked();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        tasks_.push_back(Task{std::thread([task = std::move(task), ended] {
                                  struct MarkEnded {
                                      std::atomic<bool>& flag;
                                      ~MarkEnded() { flag.store(true); }
                                  } mark{*ended};
                                  task();
                              }),
                              ended});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TaskRunner::reap_locked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->ended->load()) {
            // The task has returned; only the thread's own exit is left to wait for.
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t TaskRunner::reap() {
    std::lock_guard<std::mutex> hold(mutex_);
    reap_locked();
    return tasks_.size();
}

void TaskRunner::join_all() {
    while (true) {
        std::list<Task> tasks;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            tasks.swap(tasks_);
        }
        if (tasks.empty()) return;
        for (Task& task : tasks) {
            if (task.thread.joinable()) task.thread.join();
        }
    }
}

}  // namespace kovari::shell

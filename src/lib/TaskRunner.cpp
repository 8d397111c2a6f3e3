// Tasks on threads of their own.
#include "lib/TaskRunner.hpp"

#include <system_error>

namespace kovari::shell {

bool TaskRunner::spawn(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(mutex_);
    try {
        threads_.emplace_back(std::move(task));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void TaskRunner::join_all() {
    while (true) {
        std::list<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            threads.swap(threads_);
        }
        if (threads.empty()) return;
        for (std::thread& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }
}

}  // namespace kovari::shell

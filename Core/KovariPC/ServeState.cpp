/*
 * Tracks asks and the current engine under one mutex: add takes a slot, cancelling only signals,
 * and remove frees the slot.
 */
#include "KovariPC/ServeState.hpp"

namespace kovari {

std::shared_ptr<AnswerEngine> ServeState::engine() const {
    std::lock_guard guard(lock_);
    return engine_;
}

void ServeState::setEngine(std::shared_ptr<AnswerEngine> engine) {
    std::lock_guard guard(lock_);
    engine_ = std::move(engine);
}

std::optional<ServeState::Task> ServeState::add(const std::string& id, std::size_t limit) {
    std::lock_guard guard(lock_);
    // Tests the thread count, not the table size, as cancelAll empties the table while threads
    // still run.
    if (running_ >= limit) return std::nullopt;
    ++running_;
    Task task{nextSerial_++, {}};
    // Copies of a stop_source share one state, so a stop requested here reaches the caller's task.
    tasks_.emplace(task.serial, std::make_pair(id, task.stop));
    return task;
}

bool ServeState::cancel(const std::string& id) {
    std::lock_guard guard(lock_);
    // Serials grow, so this goes newest first: of 1 and 2 under one id, 2 stops first, then 1.
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
        if (it->second.first == id && !it->second.second.stop_requested()) {
            it->second.second.request_stop();
            return true;
        }
    }
    return false;
}

void ServeState::cancelAll() {
    std::lock_guard guard(lock_);
    for (auto& [serial, task] : tasks_) {
        task.second.request_stop();
    }
    tasks_.clear();
}

void ServeState::remove(std::uint64_t serial) {
    std::lock_guard guard(lock_);
    // Erases nothing after cancelAll, but the slot is still given back.
    tasks_.erase(serial);
    --running_;
}

std::size_t ServeState::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

}  // namespace kovari

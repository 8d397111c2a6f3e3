// ServeState: the service's engine slot and its running asks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "KovariKit/AnswerEngine.hpp"

namespace kovari {

// Shared by the service loop and every ask task; `lock_` guards the engine, the task table and
// the count of ask threads. Every running ask has its own entry (keyed by a serial), also when two
// asks share an id, so that each stays cancellable and each removes only its own entry. A
// cancelled ask leaves the table at once but counts until its thread has ended.
class ServeState {
public:
    struct Task {
        std::uint64_t serial = 0;
        std::stop_source stop;
    };

    std::shared_ptr<AnswerEngine> engine() const;
    void setEngine(std::shared_ptr<AnswerEngine> engine);

    // Registers a new ask under the id, unless `limit` asks still run (none then); the newest task
    // of an id is the one `cancel` reaches. Each task added is removed once, by `remove`.
    std::optional<Task> add(const std::string& id, std::size_t limit);
    // Cancels the newest not yet cancelled task of the id; false when there is none.
    bool cancel(const std::string& id);
    // Cancels every running task and forgets them all.
    void cancelAll();
    // The task's thread has ended: removes its own entry, if it is still there.
    void remove(std::uint64_t serial);
    // Ask threads that have not ended, cancelled ones included.
    std::size_t running() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<AnswerEngine> engine_;
    std::uint64_t nextSerial_ = 1;
    std::map<std::uint64_t, std::pair<std::string, std::stop_source>> tasks_;
    std::size_t running_ = 0;
};

}  // namespace kovari

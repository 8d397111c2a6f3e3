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

// Shared by the service loop and every ask task; `lock_` guards the engine and the task table.
// Every running ask has its own entry (keyed by a serial), also when two asks share an id, so that
// each stays cancellable and each removes only its own entry.
class ServeState {
public:
    struct Task {
        std::uint64_t serial = 0;
        std::stop_source stop;
    };

    std::shared_ptr<AnswerEngine> engine() const;
    void setEngine(std::shared_ptr<AnswerEngine> engine);

    // Registers a new ask under the id; the newest task of an id is the one `cancel` reaches.
    Task add(const std::string& id);
    // Cancels the newest not yet cancelled task of the id; false when there is none.
    bool cancel(const std::string& id);
    // Cancels every running task and forgets them all.
    void cancelAll();
    // Removes the task's own entry, if it is still there.
    void remove(std::uint64_t serial);
    std::size_t running() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<AnswerEngine> engine_;
    std::uint64_t nextSerial_ = 1;
    std::map<std::uint64_t, std::pair<std::string, std::stop_source>> tasks_;
};

}  // namespace kovari

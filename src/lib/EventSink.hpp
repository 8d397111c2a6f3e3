// Where the shell's app-wide events ("core", "download") go; the window layer implements it.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kovari::shell {

// Called from any thread (Core reader threads, the download task); implementations marshal to
// their own thread and must keep the order of events per calling thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends `payload` as the event `name` to every window. Failures are the sink's own business.
    virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

// The application handle that tasks and reader threads keep a clone of.
using AppHandle = std::shared_ptr<EventSink>;

}  // namespace kovari::shell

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
    // Called before each emit by a producer that can pause (a Core's reader thread, never the
    // window's thread): blocks while the page is too far behind, so that a Core writing flat out
    // is slowed to the page's pace instead of piling up memory. Returns at once by default.
    virtual void wait_for_room() {}
};

// The application handle that tasks and reader threads keep a clone of.
using AppHandle = std::shared_ptr<EventSink>;

}  // namespace kovari::shell

// The "download" event: its Progress record, its exact JSON form and the pacing of its updates.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/EventSink.hpp"

namespace kovari::shell {

struct Progress {
    std::string id;
    // "downloading", "retrying" (message: which retry and why), "checking", "done", "cancelled" or
    // "error"
    std::string state;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    double speed = 0.0;
    std::optional<std::string> message;
    bool operator==(const Progress&) const = default;
};

// Where a download run sends its records; called on the run's thread.
using ProgressSink = std::function<void(const Progress&)>;

// Compact JSON with the keys in declaration order, e.g.
// {"id":"light","state":"downloading","received":1048576,"total":4194304,"speed":2621440.0,"message":null}
std::string progress_json(const Progress& progress);

// Sends the record as the app-wide event "download". Emit failures are the sink's to ignore.
void emit_progress(EventSink& app, const Progress& progress);

// The progress callback a run gets: holds the application handle and ignores failures.
ProgressSink on_progress(AppHandle app);

using SteadyClock = std::chrono::steady_clock;

// Pacing and speed of "downloading" events within one request: at most one event per 250 ms, and a
// speed averaged over windows of at least 2 s (0 until the first window closes). Fed with the
// instant and the written count; owned by one attempt, not shared.
class ProgressPacer {
public:
    // The body started with `written` bytes already in the .part.
    void start(SteadyClock::time_point now, std::uint64_t written);

    // After a piece is written: the speed to send when an event is due now, else nothing.
    std::optional<double> piece(SteadyClock::time_point now, std::uint64_t written);

private:
    SteadyClock::time_point lastEvent_{};
    SteadyClock::time_point windowStart_{};
    std::uint64_t windowWritten_ = 0;
    double speed_ = 0.0;
};

}  // namespace kovari::shell

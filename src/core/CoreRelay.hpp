// The Core child and its line relay: start on need, write one request line, relay every output
// line as a "core" event, stop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/EventSink.hpp"
#include "core/CoreSlot.hpp"

namespace kovari::shell {

// Starts `kovari-pc serve` when the slot holds no running Core (with LLAMA_SERVER set to
// `llamaServer` when given, stderr to <logsDir>/core.log), then writes `request` as one compact
// line with sorted keys. Returns the Korean error text on failure, nothing on success.
std::optional<std::string> core_request(const std::shared_ptr<CoreSlot>& slot, AppHandle app,
                                        const nlohmann::json& request,
                                        const std::optional<std::filesystem::path>& llamaServer,
                                        const std::filesystem::path& logsDir);

// How long stop_core waits for the Core to end after the stop line before terminating it.
struct StopWait {
    int polls = 50;
    std::chrono::milliseconds interval{100};
};

// Empties the slot: sends {"op":"stop"}, closes the Core's input, waits, then terminates and reaps.
// Never fails; holds the Core lock throughout.
void stop_core(CoreSlot& slot, StopWait wait = {});

// The "core" event payload for one output line: its JSON value, or {"ev":"log","text":line}.
// Invalid UTF-8 is replaced by U+FFFD first.
nlohmann::json core_line_event(std::string_view line);

// Sends `value` as the "core" event; failures are swallowed.
void emit_core_event(const AppHandle& app, const nlohmann::json& value);

// Reads lines from `fd` until the end of the stream, emitting one "core" event per line and one
// {"ev":"exit"} at the end. Before each line it waits while the sink says the page is behind
// (EventSink::wait_for_room), so what it queues toward the page stays bounded. Just before "exit"
// it calls `onEnd` with true when reading failed (not the end of the stream). Closes `fd` when
// done.
void core_reader(int fd, const AppHandle& app, const std::function<void(bool readFailed)>& onEnd);

}  // namespace kovari::shell

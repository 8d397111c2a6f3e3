// "download" events: JSON form, emission and pacing.
#include "models/DownloadProgress.hpp"

#include <nlohmann/json.hpp>

namespace kovari::shell {

namespace {

nlohmann::ordered_json progress_object(const Progress& p) {
    nlohmann::ordered_json o;
    o["id"] = p.id;
    o["state"] = p.state;
    o["received"] = p.received;
    o["total"] = p.total;
    o["speed"] = p.speed;
    o["message"] = p.message ? nlohmann::ordered_json(*p.message) : nlohmann::ordered_json(nullptr);
    return o;
}

}  // namespace

std::string progress_json(const Progress& progress) {
    return progress_object(progress).dump(-1, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace);
}

void emit_progress(EventSink& app, const Progress& progress) {
    // The sink's payload type keeps keys sorted; the parsed form of the exact text carries the same
    // values, and a listener reads them by key.
    app.emit("download", nlohmann::json::parse(progress_json(progress)));
}

ProgressSink on_progress(AppHandle app) {
    return [app = std::move(app)](const Progress& progress) {
        if (!app) return;
        try {
            emit_progress(*app, progress);
        } catch (...) {
            // A lost event (for instance while the application shuts down) is not a download error.
        }
    };
}

void ProgressPacer::start(SteadyClock::time_point now, std::uint64_t written) {
    lastEvent_ = now;
    windowStart_ = now;
    windowWritten_ = written;
    speed_ = 0.0;
}

std::optional<double> ProgressPacer::piece(SteadyClock::time_point now, std::uint64_t written) {
    if (now - lastEvent_ < std::chrono::milliseconds(250)) return std::nullopt;
    double age = std::chrono::duration<double>(now - windowStart_).count();
    if (age >= 2.0) {
        speed_ = static_cast<double>(written - windowWritten_) / age;
        windowStart_ = now;
        windowWritten_ = written;
    }
    lastEvent_ = now;
    return speed_;
}

}  // namespace kovari::shell

// The bodies of the page's model commands, bound to the application state:
// models_status, cancel_download, use_model_file, system_spec and download_models.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/EventSink.hpp"
#include "models/DownloadAttempt.hpp"

namespace kovari::shell {

struct AppState;

// "models_status": the statuses as compact JSON text. Runs on the command's own call.
std::string models_status_command(AppState& state);

// "cancel_download": raises the active run's flag, if any; the reply is always null.
void cancel_active_download(AppState& state);

// "use_model_file": checks the file (blocking: call it on a worker) and records it in the
// settings. Returns the Korean error text, or nothing on success (reply null).
std::optional<std::string> use_model_file_task(AppState& state, const std::string& id,
                                               const std::string& path);

// "system_spec": probes and recommends (blocking: call it on a worker); the reply's JSON text.
std::string system_spec_task(AppState& state);

// "download_models": refuses "이미 받고 있어요." while a run is active; else starts a run over the
// ids that are not ready yet (order kept) on a thread of its own and returns at once (reply null).
// A run accepted right after a cancel waits for the cancelled one to end before touching a file.
std::optional<std::string> download_models(AppState& state, AppHandle app,
                                           std::vector<std::string> ids,
                                           DownloadOptions options = {});

// For the application's exit: raises the active run's flag and waits up to `limit` for it to end.
// Returns false when the run was still going when the time ran out.
bool stop_downloads(AppState& state, std::chrono::milliseconds limit);

}  // namespace kovari::shell

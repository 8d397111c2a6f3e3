// The download run behind "download_models": items fetched file by file, verified, renamed, with
// their digest sidecars and "download" events.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "base/DownloadFlag.hpp"
#include "base/EventSink.hpp"
#include "models/Catalog.hpp"
#include "models/DownloadAttempt.hpp"

namespace kovari::shell {

struct FileOutcome {
    enum class Kind { Done, Cancelled, Failed } kind = Kind::Done;
    std::string text;  // for Failed: what the item's "error" event carries
    bool operator==(const FileOutcome&) const = default;
};

// One file: folder, retries with back-off (2, 4, 8, 16, 32 s), verification, rename, sidecar.
FileOutcome download_file(DownloadClient& client, const std::string& address,
                          const ProgressContext& context, const std::filesystem::path& finalPath,
                          const ModelFile& file, const std::stop_token& cancel,
                          const ProgressSink& sink);

// The whole run over `ids` (unknown ids are passed over). Stops at the first cancelled or failed
// file. Its last act, on every path, is to request a stop of `cancel`.
void download_items(const Catalog& catalog, const std::filesystem::path& modelsDir,
                    const std::vector<std::string>& ids, std::stop_source& cancel,
                    const ProgressSink& sink, const DownloadOptions& options = {});

// The task "download_models" starts: waits for `previous` (a cancelled run still reaching its
// cancel point) to end, runs download_items, then finishes `flag`.
void download_task(AppHandle app, Catalog catalog, std::filesystem::path modelsDir,
                   std::vector<std::string> ids, DownloadFlagPtr flag, DownloadOptions options = {},
                   DownloadFlagPtr previous = nullptr);

}  // namespace kovari::shell

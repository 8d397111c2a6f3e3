// The shared flag of one download run, held by the download slot and by the run's task.
#pragma once

#include <atomic>
#include <memory>

namespace kovari::shell {

// Shared between the download slot (under the download lock) and one download task; both fields
// are atomics written with sequentially consistent ordering.
struct DownloadFlag {
    // Raised by cancel_download, by the exit handler and by the task when it ends.
    std::atomic<bool> cancel{false};
    // Set by the task as its very last action. A new run is refused until then, so a cancelled
    // run still winding down never shares its .part files with the next one.
    std::atomic<bool> ended{false};

    bool cancelled() const { return cancel.load(); }
    bool running() const { return !ended.load(); }
    // What a download task calls last, whatever its outcome.
    void finish() {
        cancel.store(true);
        ended.store(true);
    }
};

using DownloadFlagPtr = std::shared_ptr<DownloadFlag>;

}  // namespace kovari::shell

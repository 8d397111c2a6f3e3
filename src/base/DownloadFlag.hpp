// The shared flag of one download run, held by the download slot and by the run's task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kovari::shell {

// Shared between the download slot (under the download lock) and one download task; `cancel` is
// thread-safe by itself, the end is guarded by `mutex_`.
class DownloadFlag {
public:
    // Requested by cancel_download, by the exit handler and by the task when it ends.
    std::stop_source cancel;

    bool cancelled() const { return cancel.stop_requested(); }
    bool running() const {
        std::lock_guard hold(mutex_);
        return !ended_;
    }
    // What a download task calls last, whatever its outcome. A new run is refused until then, so
    // a cancelled run still winding down never shares its .part files with the next one.
    void finish() {
        cancel.request_stop();
        std::lock_guard hold(mutex_);
        ended_ = true;
        ended_changed_.notify_all();
    }
    // Waits until the run has finished, `stop` is requested or `limit` passes; whether it finished.
    bool wait_ended(std::chrono::milliseconds limit, const std::stop_token& stop = {}) const {
        std::unique_lock hold(mutex_);
        return ended_changed_.wait_for(hold, stop, limit, [this] { return ended_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any ended_changed_;
    bool ended_ = false;
};

using DownloadFlagPtr = std::shared_ptr<DownloadFlag>;

}  // namespace kovari::shell

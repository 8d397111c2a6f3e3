// LlamaServer: starts, health-waits and stops one llama-server child on a random loopback port.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariEngine/ChildProcess.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "System/UniqueFd.hpp"

namespace kovari {

// Throws LlamaError modelMissing, or modelNotFile for a folder or another entry that is not a
// regular file (links followed), unless `path` is a file a server could load.
void requireModelFile(const std::string& path);

// Shared between threads: `mutex_` guards process, url and the start's stop source; it is never
// held across a probe or a pause, so a start that waits does not block stop or isRunning.
class LlamaServer {
public:
    struct Options {
        std::string model;
        std::optional<std::string> executable;
        int contextTokens = 20480;
        std::optional<int> gpuLayers;
        bool embedding = false;
        std::vector<std::string> extraArguments;
    };

    // Ports are drawn from firstPort..firstPort+portSpan, below or above the system's ephemeral
    // range when enough of them lies outside it.
    static constexpr int firstPort = 20000;
    static constexpr int portSpan = 40000;
    static constexpr int maxAttempts = 5;
    // Ports drawn for a start before one that is free and whose log is not there yet (see
    // claimPort); past them the last one drawn is used, its log written over.
    static constexpr int maxDraws = 20;
    // Logs of servers that did not stop cleanly are kept for diagnosis: the newest `keptLogs`, and
    // any written in the last `keptLogMinutes` (another Core's server may still be writing it).
    static constexpr std::size_t keptLogs = 10;
    static constexpr int keptLogMinutes = 10;

    explicit LlamaServer(Options options);
    // Stops a child that still runs (no child outlives its owner).
    ~LlamaServer();

    const Options& options() const { return options_; }
    std::vector<std::string> arguments(int port) const;

    bool isRunning();
    std::optional<std::string> url();
    // The base URL "http://127.0.0.1:<port>". Throws LlamaError, std::system_error or Cancelled.
    // A stop() meanwhile ends it as `stop` does.
    std::string start(double timeoutSeconds, std::stop_token stop = {});
    // The URL of the running server, started again first when its child exited on its own (a
    // crash), so one dead server does not fail every later answer. A server its owner stopped (or
    // never started) stays down: throws LlamaError::stopped. Restarts are one at a time;
    // `restarted` is called before one begins. Throws as start does.
    std::string revive(double timeoutSeconds, std::stop_token stop,
                       const std::function<void()>& restarted);
    void stop();

    // The explicit path, else LLAMA_SERVER (each decides alone when not empty), else llama-server
    // on PATH.
    static std::optional<std::string> findExecutable(
        const std::optional<std::string>& explicitPath);
    // The last tailBytes of the log, invalid UTF-8 replaced; empty when it cannot be read.
    static constexpr std::size_t tailBytes = 4000;
    static std::string tail(const std::string& logPath);
    // The log file of one start: kovari-llama-<port>.log in the private temporary root (see
    // TempRoot).
    static std::string logPath(int port);
    // True when a server could not bind the loopback port now: something else holds it.
    static bool portTaken(int port);
    // Removes the logs beyond those kept (see keptLogs).
    static void pruneLogs();

    // For tests: where ports come from (taken as they come unless someone answers there), and how
    // long stop waits after SIGTERM before SIGKILL.
    void setPortSource(std::function<int()> source) { portSource_ = std::move(source); }
    void setStopGrace(std::chrono::milliseconds grace) { stopGrace_ = grace; }

private:
    // A port for a start and its log, made new.
    struct ClaimedPort {
        int port;
        sys::UniqueFd log;
    };
    ClaimedPort claimPort();
    // The error of a server that exited at start, its log's end `log`.
    LlamaError exitError(const std::string& log, int waitStatus, std::stop_token stop) const;

    const Options options_;
    std::mutex mutex_;
    std::mutex reviving_;  // held across a restart by revive, so two answers start one child
    std::unique_ptr<ChildProcess> process_;
    std::optional<std::string> url_;
    std::string log_;            // the running server's log
    std::stop_source starting_;  // of the latest start: stop() ends a start still under way
    std::function<int()> portSource_;
    std::chrono::milliseconds stopGrace_{5000};
};

}  // namespace kovari

// One HTTP request for one catalog file, and the download client every request of a run shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "System/HttpClient.hpp"
#include "models/Catalog.hpp"
#include "models/DownloadProgress.hpp"

namespace kovari::shell {

// Waits `duration` unless `cancel` is requested first (back-off pauses between attempts).
using Sleeper = std::function<void(std::chrono::seconds duration, std::stop_token cancel)>;

// How a run reaches the download server. Everything but the defaults is for tests: the product
// trusts the system's certificate authorities only.
struct DownloadOptions {
    std::chrono::milliseconds connectTimeout{20'000};
    // Longest wait for the response head (from the request's start) or for the next body data.
    std::chrono::milliseconds readTimeout{60'000};
    // An extra certificate authority to trust (a test server's throwaway certificate).
    std::optional<std::filesystem::path> testCaFile;
    std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
    Sleeper sleep;  // empty: a real sleep that ends early on a cancel
};

// The HTTP client of one run (connections are reused between its requests). One thread at a time.
class DownloadClient {
public:
    // The client, or the HTTP library's error text.
    static std::variant<std::unique_ptr<DownloadClient>, std::string> build(
        DownloadOptions options);
    DownloadClient(const DownloadClient&) = delete;
    DownloadClient& operator=(const DownloadClient&) = delete;

    const DownloadOptions& options() const { return options_; }
    sys::HttpClient& http() { return http_; }

private:
    explicit DownloadClient(DownloadOptions options);
    DownloadOptions options_;
    sys::HttpClient http_;
};

struct AttemptOutcome {
    enum class Kind { Complete, Cancelled, Fatal, Retry } kind = Kind::Complete;
    std::string text;  // for Fatal and Retry
    bool operator==(const AttemptOutcome&) const = default;
};

// Which item a file belongs to, for its progress records.
struct ProgressContext {
    std::string itemId;
    std::uint64_t itemTotal = 0;
    std::uint64_t bytesDone = 0;  // the item's files already complete
};

// GET `address` into `partPath`, resuming at `resumeOffset` with a Range header. Writes stop at
// the catalog size and go to disk as the file grows, so the final flush is short. Progress goes to
// `sink` ("downloading" records only).
AttemptOutcome download_attempt(DownloadClient& client, const std::string& address,
                                const std::filesystem::path& partPath, std::uint64_t resumeOffset,
                                const ModelFile& file, const ProgressContext& context,
                                std::stop_token cancel, const ProgressSink& sink);

}  // namespace kovari::shell

// Model-file integrity: streaming SHA-256, the ".sha256" digest sidecar and the verified-files
// list.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "models/Catalog.hpp"

namespace kovari::shell {

// Size of every read of a file being hashed.
inline constexpr std::size_t kHashReadBytes = 8 * 1024 * 1024;

struct HashError {
    enum class Kind { Cancelled, Io } kind = Kind::Io;
    std::string text;  // the I/O error's text; empty for Cancelled
};

// A lowercase hex digest, or why there is none.
struct HashResult {
    std::optional<std::string> digest;
    HashError error;
    bool ok() const { return digest.has_value(); }
    bool cancelled() const { return !digest && error.kind == HashError::Kind::Cancelled; }
};

// Reads up to `size` bytes into `buffer`; returns the count (0 at the end) or -1 with errno set.
using ReadFn = std::function<long(char* buffer, std::size_t size)>;

// SHA-256 of everything `read` yields, checking for a cancel before every read (the last, empty
// read included).
[[nodiscard]] HashResult sha256_stream(const ReadFn& read, const std::stop_token& cancel);

// SHA-256 of a file in 8 MiB reads.
[[nodiscard]] HashResult file_sha256(const std::filesystem::path& path,
                                     const std::stop_token& cancel);

// The same path with ".sha256" appended to its last component.
std::filesystem::path sidecar_path(const std::filesystem::path& path);

// "<sha256> <bytes>\n" from the catalog record.
std::string sidecar_content(const ModelFile& file);

// Creates or replaces the sidecar of `path` and makes it durable; returns the I/O error's text.
[[nodiscard]] std::optional<std::string> write_sidecar(const std::filesystem::path& path,
                                                       const ModelFile& file);

// Quick test that `path` is the catalog's file: its size equals `bytes` and the first word of its
// sidecar equals `sha256`. Every failure reads as false.
[[nodiscard]] bool sidecar_matches(const std::filesystem::path& path, const ModelFile& file);

// Paths equal component by component: "/" separates, repeated separators and "." are ignored.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Adopted files whose digest matched in this run but whose sidecar could not be written.
// Shared by all threads; every operation takes the list's own lock for its duration only.
class VerifiedFiles {
public:
    void append(const std::filesystem::path& path);
    bool contains(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> paths_;
};

// The one list of this process.
VerifiedFiles& verified_files();

}  // namespace kovari::shell

// VectorIndex: the float16 embedding matrix (infra_vectors.f16.npy), read in blocks, and its
// dot-product scores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "KovariKnowledge/WatchedFile.hpp"

namespace kovari {

// Immutable after opening except the spare read buffers (under `spareLock_`): `scores` may run
// on several threads at once.
class VectorIndex {
public:
    struct Failure : std::runtime_error {
        explicit Failure(const std::string& message) : std::runtime_error(message) {}
        std::string message() const { return what(); }
    };

    // Rows scored per parallel task.
    static constexpr std::size_t blockRows = 1024;
    // Bytes of rows read at once into a task's buffer, which stays in the core's cache until the
    // kernel has read it (at least one row, however wide).
    static constexpr std::size_t readBytes = 128 * 1024;
    // The longest .npy header read; a longer one is no matrix header ("expected a C-order
    // float16 matrix").
    static constexpr std::size_t maxHeaderBytes = 1 << 20;

    // Called with each block's number before it is read, on the thread that reads it.
    using BlockHook = std::function<void(std::size_t block)>;

    // Opens the file and checks its header; throws Failure for a malformed file and
    // std::system_error when it cannot be read. Only the header is read here.
    explicit VectorIndex(const std::filesystem::path& file);

    std::int64_t rows() const { return rows_; }
    std::int64_t dim() const { return dim_; }
    std::size_t offset() const { return offset_; }
    std::uint64_t fileSize() const { return file_.size(); }

    // Entry i is row i · query. `query` must hold exactly dim() floats (the caller checks). The
    // rows are read into buffers at offsets, never mapped: a file cut during the pass gives a
    // short read, not SIGBUS. None once the file has changed since it was opened, before or
    // during the pass: its rows are no longer these, and a pass over a file being rewritten
    // would mix old rows with new ones.
    std::optional<std::vector<float>> scores(std::span<const float> query,
                                             const BlockHook& beforeBlock = {}) const;
    // Whether the file still is as opened (size, modification and change times).
    bool unchanged() const { return file_.unchanged(); }
    // Whether `path` still names the opened file, unchanged.
    bool isAt(const std::filesystem::path& path) const { return file_.isAt(path); }

private:
    bool scoreRows(std::size_t begin, std::size_t end, std::span<const float> query, float* out,
                   std::vector<std::byte>& buffer) const;
    std::vector<std::byte> takeBuffer() const;
    void giveBack(std::vector<std::byte> buffer) const;

    WatchedFile file_;
    std::int64_t rows_ = 0;
    std::int64_t dim_ = 0;
    std::size_t offset_ = 0;
    mutable std::mutex spareLock_;
    mutable std::vector<std::vector<std::byte>> spare_;
};

}  // namespace kovari

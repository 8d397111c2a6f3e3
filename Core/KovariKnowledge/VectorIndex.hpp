// VectorIndex: the mapped float16 embedding matrix (infra_vectors.f16.npy) and its dot-product
// scores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "KovariKnowledge/DotKernels.hpp"
#include "System/MappedFile.hpp"
#include "System/WatchedFile.hpp"

namespace kovari {

// Immutable after opening: `scores` may run on several threads at once.
class VectorIndex {
public:
    struct Failure : std::runtime_error {
        explicit Failure(const std::string& message) : std::runtime_error(message) {}
        std::string message() const { return what(); }
    };

    // Rows scored per parallel task.
    static constexpr std::size_t blockRows = 1024;
    // The longest .npy header read; a longer one is no matrix header ("expected a C-order
    // float16 matrix").
    static constexpr std::size_t maxHeaderBytes = 1 << 20;

    // Called with each block's number before it is read, on the thread that reads it.
    using BlockHook = std::function<void(std::size_t block)>;

    // Opens the file, reads and checks its header and maps it; throws Failure for a malformed file
    // and std::system_error when it cannot be read or mapped. The matrix is never copied.
    explicit VectorIndex(const std::filesystem::path& file);

    std::int64_t rows() const { return rows_; }
    std::int64_t dim() const { return dim_; }
    std::size_t offset() const { return offset_; }
    std::uint64_t fileSize() const { return file_.size(); }

    // Entry i is row i · query. `query` must hold exactly dim() floats (the caller checks). None
    // once the file has changed since it was opened, before or during the pass: its rows are no
    // longer these, a pass over a file being rewritten would mix old rows with new ones, and a
    // page the file lost (it was cut) faults, which ends the pass instead of the process.
    std::optional<std::vector<float>> scores(std::span<const float> query,
                                             const BlockHook& beforeBlock = {}) const;
    // Whether the file still is as opened (size, modification and change times).
    bool unchanged() const { return file_.unchanged(); }
    // Whether `path` still names the opened file, unchanged.
    bool isAt(const std::filesystem::path& path) const { return file_.isAt(path); }

    // The raw rows, for benchmarks that compare against a plain read of the same bytes.
    const std::byte* matrix() const { return map_.bytes().data() + offset_; }

private:
    // One block's kernel call, run where a fault can end it (sys::readMapped): plain values only.
    struct BlockScan {
        dot::Kernel kernel;
        const std::byte* matrix;
        std::size_t dim, begin, end;
        const float* query;
        float* out;
        static void run(void* scan);
    };

    sys::WatchedFile file_;
    sys::MappedFile map_;  // of file_'s descriptor: the very file watched
    std::int64_t rows_ = 0;
    std::int64_t dim_ = 0;
    std::size_t offset_ = 0;
};

}  // namespace kovari

// VectorIndex: the mapped float16 embedding matrix (infra_vectors.f16.npy) and its dot-product
// scores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "KovariKnowledge/MappedFile.hpp"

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

    // Maps and checks the file; throws Failure for a malformed file and std::system_error when
    // it cannot be read. The matrix is never copied.
    explicit VectorIndex(const std::filesystem::path& file);

    std::int64_t rows() const { return rows_; }
    std::int64_t dim() const { return dim_; }
    std::span<const std::byte> data() const { return file_.bytes(); }
    std::size_t offset() const { return offset_; }

    // Entry i is row i · query. `query` must hold exactly dim() floats (the caller checks). None
    // once the file has changed since it was mapped (see unchanged): its rows are no longer these,
    // and reading a page the file lost would end the process with SIGBUS.
    std::optional<std::vector<float>> scores(std::span<const float> query) const;
    // Whether the file still is as mapped (size and modification time).
    bool unchanged() const { return file_.unchanged(); }

    // The raw rows, for benchmarks that compare against a plain read of the same bytes.
    const std::byte* matrix() const { return file_.bytes().data() + offset_; }

private:
    MappedFile file_;
    std::int64_t rows_ = 0;
    std::int64_t dim_ = 0;
    std::size_t offset_ = 0;
};

}  // namespace kovari

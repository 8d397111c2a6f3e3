// MappedFile: a whole file mapped read-only into memory, unmapped when the object dies; the
// benchmarks' plain read of the vector matrix, the floor the dense scan is compared against.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace kovari {

// Immutable after construction; safe to read from any thread.
class MappedFile {
public:
    // Throws std::system_error when the file cannot be opened, inspected or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kovari

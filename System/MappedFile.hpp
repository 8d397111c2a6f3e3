// MappedFile: a whole file mapped read-only into memory, unmapped when the object dies.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace kovari::sys {

// Immutable after construction; safe to read from any thread. A page past the file's end, should
// the file be cut, faults with SIGBUS: readers go through sys::readMapped.
class MappedFile {
public:
    // Maps the regular file at `path`. Throws std::system_error when it cannot be opened,
    // inspected or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    // Maps the first `size` bytes of the open file `fd` (the descriptor may close afterwards);
    // `path` only names it in errors.
    MappedFile(int fd, std::size_t size, const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

private:
    void map(int fd, std::size_t size, const std::filesystem::path& path);

    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kovari::sys

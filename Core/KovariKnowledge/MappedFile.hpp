// MappedFile: a whole file mapped read-only into memory, unmapped when the object dies.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <span>

#include "System/UniqueFd.hpp"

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

    // Whether the file still has the size and modification time it had when mapped. A file cut
    // shorter (a copy over it begins by emptying it) turns reads of the lost pages into SIGBUS,
    // so readers ask this before each pass over the bytes. One fstat.
    bool unchanged() const;

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    sys::UniqueFd fd_;  // kept open to ask the mapped file itself, wherever its name now points
    timespec modified_{};
};

}  // namespace kovari

// WatchedFile: a file read at offsets that tells whether it is still the file it was when opened.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "System/UniqueFd.hpp"

namespace kovari::sys {

// Immutable after construction; any thread may read and ask at once.
class WatchedFile {
public:
    // Only a regular file, and the open never waits. Throws std::system_error when the file
    // cannot be opened or inspected.
    explicit WatchedFile(const std::filesystem::path& path);

    // The size when opened.
    std::uint64_t size() const { return opened_.size; }
    // The open file's descriptor, for mapping it.
    int fd() const { return fd_.get(); }

    // Reads exactly `bytes` at `offset`; false when the file holds fewer there now (it was cut)
    // or the read fails. A read past a new end only comes back short: nothing faults.
    bool read(void* into, std::size_t bytes, std::uint64_t offset) const;

    // Whether the open file still has the size and the modification and change times it had when
    // opened. A write moves the times, so reads between two true answers all saw one version of
    // the file; so does the loss of its name (another file moved over it). One fstat.
    bool unchanged() const;

    // Whether `path` still names this very file, unchanged: false once another file was moved
    // over it, it was written or removed. One stat.
    bool isAt(const std::filesystem::path& path) const;

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };
    static Stamp stampOf(const struct stat& info);

    UniqueFd fd_;
    Stamp opened_;
};

}  // namespace kovari::sys

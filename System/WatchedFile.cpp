/*
 * Keeps a file open together with a stamp of its identity, size and times, taken once at
 * construction. Later questions take a fresh stamp, from the descriptor or from a path, and
 * compare it with that one.
 */
#include "System/WatchedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <variant>

#include "System/Files.hpp"

namespace kovari::sys {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// Device and inode tell apart two files that agree in size and times.
bool WatchedFile::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

WatchedFile::Stamp WatchedFile::stampOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size), info.st_mtim,
            info.st_ctim};
}

WatchedFile::WatchedFile(const std::filesystem::path& path) {
    // A named pipe in the file's place would make a plain open wait for a writer for ever.
    Result<RegularFile> file = openRegularFile(path, O_RDONLY);
    if (!file) throw std::system_error(file.error(), std::generic_category(), path.string());
    struct stat info {};
    if (::fstat(file->fd.get(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), path.string());
    }
    // Stamped through the descriptor, not the path, so it describes the file really opened even if
    // the name has moved on meanwhile.
    opened_ = stampOf(info);
    fd_ = std::move(file->fd);
}

bool WatchedFile::read(void* into, std::size_t bytes, std::uint64_t offset) const {
    const auto got = readAt(fd_.get(), into, bytes, offset);
    return got && *got == bytes;
}

bool WatchedFile::unchanged() const {
    struct stat info {};
    return ::fstat(fd_.get(), &info) == 0 && stampOf(info) == opened_;
}

bool WatchedFile::isAt(const std::filesystem::path& path) const {
    struct stat info {};
    // A name that is gone makes stat fail, which counts as no longer there.
    return ::stat(path.c_str(), &info) == 0 && stampOf(info) == opened_;
}

}  // namespace kovari::sys
